#pragma once

// The program's main window driven as its user drives it, on any server: for the window's tests
// (windowrun.h) and the action benchmark.
#include "data/dtmVnos.h"
#include "platform/persist/inifile.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/yearspinbox.h"
#include "ui/frmVnos.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

inline namespace windowrun {

// Where the window keeps the user's choices.
inline QString prefsPath()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           "/ORVEK/Tarmelo.ini");
}

inline void writePrefs(const QList<std::pair<QString, QString>>& values)
{
    QFile::remove(prefsPath());
    persist::IniFile ini(prefsPath());
    ini.setCreateMissingFolders(true);
    for (const auto& [k, v] : values)
        ini.writeString("General", k, v);
}

// A data module of its own and the window over it, made and shown as the program does; the
// controls are found by their component names.
struct WindowDriver {
    std::unique_ptr<TdmVnos> dm;
    std::unique_ptr<TfmVnos> fm;

    // made runs between making the data module and creating it, so that a caller can watch the
    // session from its first statement. The show handling fills the window inside show().
    void start(const QString& settingsPath, widgets::ErrorReporter& box,
               const std::function<void(TdmVnos&)>& made = {}, widgets::Questioner* questioner = nullptr)
    {
        dm = std::make_unique<TdmVnos>(settingsPath);
        if (made)
            made(*dm);
        const db::Session::Action startup(dm->DBISAMSession); // as the program starts
        dm->setStartReads(&TfmVnos::readsAtShow);
        dm->DataModuleCreate();
        dm->setStartReads(nullptr);
        fm = std::make_unique<TfmVnos>(*dm, box, questioner);
        fm->show();
    }
    bool activate()
    {
        fm->activateWindow();
        return QTest::qWaitForWindowActive(fm.get());
    }
    void stop()
    {
        fm.reset();
        if (dm)
            dm->DataModuleDestroy();
        dm.reset();
    }

    template <typename T>
    T* find(const char* name) const
    {
        T* w = fm->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no %s", name);
        return w;
    }
    widgets::YearSpinBox* year() const { return find<widgets::YearSpinBox>("seLeto"); }
    widgets::LookupComboBox* discipline() const { return find<widgets::LookupComboBox>("lcbDisciplina"); }
    widgets::MaskedEdit* card() const { return find<widgets::MaskedEdit>("meKluCla"); }
    QString label(const char* name) const { return find<QLabel>(name)->text(); }
    QTableView* calendar() const { return find<QTableView>("grdKoledar"); }
    QTableView* list() const { return find<QTableView>("grdRezultati"); }

    // Gives the control the focus and waits a little for it; false when it did not take it.
    static bool focus(QWidget* w)
    {
        w->setFocus();
        for (int i = 0; i < 100 && !w->hasFocus(); ++i)
            QTest::qWait(1);
        return w->hasFocus();
    }
    // Replaces a box's text by typing, as the user does.
    static void typeInto(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
};

} // namespace windowrun
