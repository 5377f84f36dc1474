#pragma once

// One run of the program's main window on the test server, for the window's tests.
#include "data/dtmVnos.h"
#include "platform/persist/inifile.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/yearspinbox.h"
#include "tests/support/recordingreporter.h"
#include "tests/support/testserver.h"
#include "ui/frmVnos.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include <memory>

inline namespace windowrun {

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

// Fresh preferences of a woman archer (card 03800007) in 2012, discipline "T".
inline void writeArcherPrefs()
{
    QDir(QFileInfo(prefsPath()).absolutePath()).removeRecursively();
    writePrefs({{"Leto", "2012"}, {"Panoga", "T"}, {"Tekmovalec", "03800007"}, {"Spol", "Ž"}, {"Kategorija", "K"},
                {"Slog", "TL"}});
}

inline QString pref(const QString& key)
{
    return persist::IniFile(prefsPath()).readString("General", key, "<missing>");
}

// One run of the program's window: a data module of its own and the window, shown.
struct Run {
    RecordingReporter box;
    std::unique_ptr<TdmVnos> dm;
    std::unique_ptr<TfmVnos> fm;

    explicit Run(const QString& settingsPath = testserver::settingsPath())
    {
        dm = std::make_unique<TdmVnos>(settingsPath);
        dm->DataModuleCreate();
        fm = std::make_unique<TfmVnos>(*dm, box);
        fm->show();
        fm->activateWindow();
        if (!QTest::qWaitForWindowActive(fm.get()))
            qWarning("the window did not become active");
    }
    ~Run()
    {
        fm.reset();
        dm->DataModuleDestroy();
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

    void typeYear(const QString& text)
    {
        year()->setFocus();
        year()->selectAll();
        QTest::keyClicks(year(), text);
    }
    // Types a card code and leaves the box as the user does, with Tab.
    void enterCard(const QString& code)
    {
        card()->setFocus();
        QTRY_VERIFY(card()->hasFocus());
        card()->selectAll();
        QTest::keyClick(card(), Qt::Key_Backspace);
        QTest::keyClicks(card(), code);
        QTest::keyClick(card(), Qt::Key_Tab);
    }
    // Replaces a box's text by typing, as the user does.
    static void typeInto(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    void save(const QString& score, const QString& placement)
    {
        typeInto(find<QLineEdit>("meRezultat"), score);
        typeInto(find<QLineEdit>("meUvrstitev"), placement);
        QTest::mouseClick(find<QPushButton>("btnZapisi"), Qt::LeftButton);
    }
    QString status() const { return label("sbPanel"); }
    QString expectedCaption() const
    {
        return dm->qryKoledar.fieldText("KolDOd") + ": " + dm->qryKoledar.fieldText("KolKra");
    }
};

} // namespace windowrun
