#pragma once

// One run of the program's main window on the test server, for the window's tests.
#include "tests/support/recordingreporter.h"
#include "tests/support/testserver.h"
#include "tests/support/windowdriver.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

inline namespace windowrun {

// Fresh preferences of a woman archer (card 03800007) in 2012, discipline "T".
inline void writeArcherPrefs()
{
    QDir(QFileInfo(prefsPath()).absolutePath()).removeRecursively();
    writePrefs({{"Leto", "2012"}, {"Panoga", "T"}, {"Tekmovalec", "03800007"}, {"Spol", "Ž"}, {"Kategorija", "K"},
                {"Slog", "TL"}});
}

// One unconfirmed report of that archer in 2012, discipline "T", stored by the server's owner.
inline void addArcherReport(int score, const QString& day = "2012-06-01")
{
    testserver::adminValue(
        QStringLiteral("INSERT INTO WebResults VALUES ('2012', 'T', '999', '999', '038', '00007', 'OT', 'ŽK', "
                       "'TL', '%1', 'Kraj', 'Tekma', 'LK Izola', 'Žnidaršič Špela', 'Kadetinje', "
                       "'Tradicionalni lok', %2, 3, false, false) RETURNING 1")
            .arg(day)
            .arg(score));
}

// The scores of that archer's reports on the server, in the order stored.
inline QString archerScores()
{
    return testserver::adminValue("SELECT coalesce(string_agg(SKUZAD::text, ',' ORDER BY WEBID), '') FROM WebResults "
                                  "WHERE CLAKLU = '038' AND CLASIF = '00007'");
}

inline QString pref(const QString& key)
{
    return persist::IniFile(prefsPath()).readString("General", key, "<missing>");
}

// One run of the program's window: a data module of its own and the window, shown.
struct Run : WindowDriver {
    RecordingReporter box;

    explicit Run(const QString& settingsPath = testserver::settingsPath(), widgets::Questioner* questioner = nullptr)
    {
        start(settingsPath, box, {}, questioner);
        if (!activate())
            qWarning("the window did not become active");
    }
    ~Run() { stop(); }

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
    void save(const QString& score, const QString& placement)
    {
        typeInto(find<QLineEdit>("meRezultat"), score);
        typeInto(find<QLineEdit>("meUvrstitev"), placement);
        QTest::mouseClick(find<QPushButton>("btnZapisi"), Qt::LeftButton);
    }
    QString status() const { return label("sbPanel"); }
    // The lost-connection and cannot-connect messages, as the error box shows them.
    QString lostText() const { return widgets::errorBoxText(dm->DBISAMSession.lostMessage()); }
    QString unreachableText() const { return widgets::errorBoxText(dm->DBISAMSession.cannotConnectMessage()); }
    QString expectedCaption() const
    {
        return dm->qryKoledar.fieldText("KolDOd") + ": " + dm->qryKoledar.fieldText("KolKra");
    }
};

} // namespace windowrun
