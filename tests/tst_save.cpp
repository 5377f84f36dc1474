// Reporting a result through the real window: validation, the insert and what follows it.
#include "tests/support/windowrun.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QProperty>
#include <QPushButton>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTimer>

namespace {

QStringList storedRows(const QString& where)
{
    auto admin = testserver::connectAdmin();
    const auto res = testserver::exec(admin.get(), "SELECT * FROM WebResults WHERE " + where + " ORDER BY WEBID");
    if (!testserver::succeeded(res.get()))
        qFatal("%s", qPrintable(testserver::errorText(res.get())));
    QStringList rows;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        QStringList cells;
        for (int c = 0; c < 20; ++c)
            cells << (PQgetisnull(res.get(), r, c) ? "<null>" : QString::fromUtf8(PQgetvalue(res.get(), r, c)));
        rows << cells.join('|');
    }
    return rows;
}


const QString mine = "CLAKLU = '038' AND CLASIF = '00007'";

// Focuses the calendar row of the named competition, as the user does.
void chooseCompetition(Run& run, const QString& name)
{
    QTableView* view = run.calendar();
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        const QModelIndex index = view->model()->index(r, 0);
        const int source = qobject_cast<QSortFilterProxyModel*>(view->model())->mapToSource(index).row();
        if (run.dm->qryKoledar.value(source, run.dm->qryKoledar.fieldIndex("KOLNAZ")).toString() == name) {
            view->setFocus();
            view->setCurrentIndex(index);
            return;
        }
    }
    qFatal("no competition %s", qPrintable(name));
}

void typeInto(QLineEdit* edit, const QString& text)
{
    Run::typeInto(edit, text);
}

QString status(const Run& run)
{
    return run.status();
}

} // namespace

class TestSave : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void saveEndToEnd();
    void validation_data();
    void validation();
    void scoreRangeChecked_data();
    void scoreRangeChecked();
    void twoQuickFailures();
    void insertRefusedKeepsEntry();
    void failedChoicesWriteStillRefreshes();
    void categoryShownIsStored();
    void categoryFollowsSexUnentered();
    void noSaveWithoutCompetition();
    void missingCategoryOrStyle_data();
    void missingCategoryOrStyle();
    void competitionWithoutNameDisablesEntry();
    void oversizedPreferencesFile();
};

void TestSave::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

void TestSave::init()
{
    testserver::adminValue("DELETE FROM WebResults WHERE " + mine);
    writeArcherPrefs();
}

void TestSave::saveEndToEnd()
{
    {
        Run run;
        QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
        chooseCompetition(run, "Trening tekma"); // a competition without a type
        const QDate day = run.dm->qryKoledar.fieldDate("KOLDOD");
        const QString place = run.label("lblDBKraj");
        run.save("2075", "4");
        QCOMPARE(run.box.shown, QStringList{});
        QCOMPARE(status(run), QString());

        const QStringList expected = {"2012|T|999|999|038|00007|<null>|ŽK|TL|" + day.toString(Qt::ISODate) + "|" +
                                      place + "|Trening tekma|LK Izola|Žnidaršič Špela|Kadetinje|Tradicionalni lok|"
                                      "2075|4|f|f"};
        QCOMPARE(storedRows(mine), expected);
        // Shown at once; score and placement cleared; archer, category and style kept.
        QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
        QCOMPARE(run.dm->qrySelWebData.fieldText("SKUZAD"), "2075");
        QCOMPARE(run.find<QTableView>("grdRezultati")->model()->rowCount(), 1);
        QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), QString());
        QCOMPARE(run.find<QLineEdit>("meUvrstitev")->text(), QString());
        QCOMPARE(run.card()->text(), "03800007");
        QCOMPARE(run.find<widgets::LookupComboBox>("lcbKategorija")->shownText(), "Kadetinje");
        QCOMPARE(pref("Tekmovalec"), "03800007");
        QCOMPARE(pref("Spol"), "Ž");
        QCOMPARE(pref("Kategorija"), "K");
        QCOMPARE(pref("Slog"), "TL");
    }
    // The next start comes back to the same archer, category and style, with the report listed.
    Run again;
    QCOMPARE(again.label("lblDBPriimekIme"), "Žnidaršič Špela");
    QCOMPARE(again.find<widgets::LookupComboBox>("lcbKategorija")->shownText(), "Kadetinje");
    QCOMPARE(again.find<widgets::LookupComboBox>("lcbSlog")->shownText(), "Tradicionalni lok");
    QCOMPARE(again.dm->qrySelWebData.recordCount(), 1);
}

void TestSave::validation_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("score");
    QTest::addColumn<QString>("placement");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    QTest::newRow("no archer") << "00177777" << "600" << "3" << "Vnesi šifro tekmovalca iz izkaznice" << "meKluCla";
    QTest::newRow("no club") << "19900001" << "600" << "3" << "Vnesi šifro tekmovalca iz izkaznice" << "meKluCla";
    QTest::newRow("no score") << "03800007" << "" << "3" << "Vnesi rezultat" << "btnZapisi";
    QTest::newRow("no placement") << "03800007" << "600" << "" << "Vnesi uvrstitev" << "btnZapisi";
}

void TestSave::validation()
{
    QFETCH(QString, card);
    QFETCH(QString, score);
    QFETCH(QString, placement);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    Run run;
    run.enterCard(card);
    typeInto(run.find<QLineEdit>("meRezultat"), score);
    typeInto(run.find<QLineEdit>("meUvrstitev"), placement);
    QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
    QCOMPARE(status(run), message);
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), focus);
    QVERIFY(run.find<QTimer>("tmrVnos")->isActive());
    QCOMPARE(storedRows(mine), QStringList{});
    QCOMPARE(run.box.shown, QStringList{});
}

void TestSave::scoreRangeChecked_data()
{
    QTest::addColumn<QString>("score");  // the score box's text
    QTest::addColumn<QString>("stored"); // SKUZAD stored; empty: refused

    QTest::newRow("0") << "0" << "";
    QTest::newRow("2161") << "2161" << "";
    QTest::newRow("a sign") << "-5" << "";
    QTest::newRow("not a number") << "x" << "";
    QTest::newRow("the lowest, 1") << "1" << "1";
    QTest::newRow("the highest, 2160") << "2160" << "2160";
}

// The save checks the score's range itself, not trusting the box's mask to have kept it.
void TestSave::scoreRangeChecked()
{
    QFETCH(QString, score);
    QFETCH(QString, stored);
    Run run;
    auto* box = run.find<QLineEdit>("meRezultat");
    QTest::mouseClick(box, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), box);
    // No keystroke gets such a text past the mask: it is put into the box past it.
    box->setText(score);
    auto* placement = run.find<QLineEdit>("meUvrstitev");
    QTest::mouseClick(placement, Qt::LeftButton); // the score box's value is taken over on leaving
    QTRY_COMPARE(QApplication::focusWidget(), placement);
    QTest::keyClicks(QApplication::focusWidget(), "3");
    QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
    QCOMPARE(run.box.shown, QStringList{});
    if (stored.isEmpty()) {
        QCOMPARE(status(run), "Napačen rezultat");
        QTRY_COMPARE(QApplication::focusWidget(), box);
        QVERIFY(run.find<QTimer>("tmrVnos")->isActive());
        QCOMPARE(box->text(), score);
        QCOMPARE(storedRows(mine), QStringList{});
    } else {
        QCOMPARE(status(run), QString());
        QCOMPARE(testserver::adminValue("SELECT string_agg(SKUZAD::text, ',') FROM WebResults WHERE " + mine), stored);
    }
}

void TestSave::twoQuickFailures()
{
    Run run;
    auto* timer = run.find<QTimer>("tmrVnos");
    auto* zapisi = run.find<QPushButton>("btnZapisi");
    QVERIFY(!timer->isActive());
    QTest::mouseClick(zapisi, Qt::LeftButton);
    QCOMPARE(status(run), "Vnesi rezultat");
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 5000);
    const int first = timer->remainingTime();
    // A restart stops the timer and starts it again: each step changes its active state.
    int switched = 0;
    const auto watch = timer->bindableActive().addNotifier([&switched] { ++switched; });
    QTest::qWait(50);
    typeInto(run.find<QLineEdit>("meRezultat"), "600");
    QTest::mouseClick(zapisi, Qt::LeftButton);
    QCOMPARE(status(run), "Vnesi uvrstitev");
    // Not restarted: the second message goes when the first period ends.
    QCOMPARE(switched, 0);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 5000);
    QVERIFY2(timer->remainingTime() < first, qPrintable(QString::number(timer->remainingTime())));
    QMetaObject::invokeMethod(timer, "timeout");
    QCOMPARE(status(run), QString());
    QVERIFY(!timer->isActive());
    // The next message has a period of its own.
    QTest::mouseClick(zapisi, Qt::LeftButton);
    QCOMPARE(status(run), "Vnesi uvrstitev");
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 5000);
}

void TestSave::insertRefusedKeepsEntry()
{
    testserver::adminValue("ALTER TABLE WebResults ADD CONSTRAINT test_refuse CHECK (SKUZAD <> 777)");
    Run run;
    run.save("777", "5");
    testserver::adminValue("ALTER TABLE WebResults DROP CONSTRAINT test_refuse");
    QCOMPARE(run.box.shown.size(), 1);
    QVERIFY2(run.box.shown[0].contains("test_refuse"), qPrintable(run.box.shown[0]));
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), "777");
    QCOMPARE(run.find<QLineEdit>("meUvrstitev")->text(), "5");
    QCOMPARE(storedRows(mine), QStringList{});
    // The refused transaction was rolled back: the same connection stores the next report.
    const quint64 connections = run.dm->DBISAMSession.connectionsMade();
    run.save("778", "5");
    QCOMPARE(run.box.shown.size(), 1);
    QCOMPARE(storedRows(mine).size(), 1);
    QCOMPARE(run.dm->DBISAMSession.connectionsMade(), connections);
}

void TestSave::failedChoicesWriteStillRefreshes()
{
    Run run;
    // From now on the preferences folder's place is taken by a regular file.
    const QString folder = QFileInfo(prefsPath()).absolutePath();
    QDir(folder).removeRecursively();
    // Gone whatever happens: left behind, it would fail every later test that writes preferences.
    const auto unblock = qScopeGuard([&folder] { QFile::remove(folder); });
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    run.save("640", "2");
    QFile::remove(folder);
    QCOMPARE(run.box.shown.size(), 1); // one for card, sex, category and style
    QVERIFY(run.box.shown[0].startsWith("Unable to write to "));
    QCOMPARE(storedRows(mine).size(), 1);
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 1); // listed, so it is not saved again
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), QString());
    QCOMPARE(run.find<QLineEdit>("meUvrstitev")->text(), QString());
}

void TestSave::oversizedPreferencesFile()
{
    // 50 MB of line ends with the keys at the end: no preferences file is that large.
    {
        QFile file(prefsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray lineEnds(1 << 20, '\n');
        for (int i = 0; i < 50; ++i)
            QCOMPARE(file.write(lineEnds), lineEnds.size());
        file.write("[General]\nLeto=2014\nPanoga=D\nTekmovalec=03800007\n");
    }
    Run run;
    // The defaults, and one message that says why.
    QCOMPARE(run.box.shown, QStringList{"Datoteka z nastavitvami " + QDir::toNativeSeparators(prefsPath()) +
                                        " je prevelika in ni bila prebrana; uporabljene so privzete vrednosti."});
    QCOMPARE(run.year()->yearText(), "2012");
    QCOMPARE(run.discipline()->shownText(), "Tarčno lokostrelstvo");
    QCOMPARE(run.card()->text(), QString());
    // Made anew by the first write; a save goes on as on a sound file, without another message.
    QVERIFY2(QFileInfo(prefsPath()).size() < 200, qPrintable(QString::number(QFileInfo(prefsPath()).size())));
    run.enterCard("03800007");
    run.save("1200", "5");
    QCOMPARE(run.box.shown.size(), 1);
    QCOMPARE(storedRows(mine).size(), 1);
    QCOMPARE(pref("Tekmovalec"), "03800007");
    QCOMPARE(pref("Leto"), "2012");
    QVERIFY(QFileInfo(prefsPath()).size() < 200);
}

QTEST_MAIN(TestSave)
void TestSave::categoryShownIsStored()
{
    // Her remembered category is shown; the user picks the next one with the keyboard, passes
    // on to the bow style and back, and saves: the entry passed through stays the one stored.
    Run run;
    auto* category = run.find<widgets::LookupComboBox>("lcbKategorija");
    QCOMPARE(category->shownText(), "Kadetinje");
    QVERIFY(run.focus(run.card()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), category);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(category->shownText(), "Mladinke");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), category);
    QCOMPARE(category->shownText(), "Mladinke");
    QCOMPARE(run.dm->tblKat.fieldText("KatNaz"), "Mladinke");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    run.save("600", "2");
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(testserver::adminValue("SELECT KATKLJ || '|' || KATNAZ FROM WebResults WHERE " + mine), "ŽM|Mladinke");
    QCOMPARE(pref("Kategorija"), "M");
}

void TestSave::categoryFollowsSexUnentered()
{
    // The last archer was a man in "Člani"; a woman's card is typed and the user goes on by
    // mouse to the score, never entering the category box.
    writePrefs({{"Leto", "2012"}, {"Panoga", "T"}, {"Tekmovalec", "00100001"}, {"Spol", "M"}, {"Kategorija", "C"},
                {"Slog", "TL"}});
    Run run;
    auto* category = run.find<widgets::LookupComboBox>("lcbKategorija");
    QCOMPARE(category->shownText(), "Člani");
    QTest::mouseClick(run.card(), Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), run.card());
    run.card()->selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(QApplication::focusWidget(), "03800007");
    auto* score = run.find<QLineEdit>("meRezultat");
    QTest::mouseClick(score, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), score);
    QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
    QTest::keyClicks(QApplication::focusWidget(), "600");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "2");
    QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
    QCOMPARE(run.box.shown, QStringList{});
    // "Člani" is no category of hers: the first of hers is shown and stored, as entering the box gives.
    QCOMPARE(testserver::adminValue("SELECT KATKLJ || '|' || KATNAZ FROM WebResults WHERE " + mine), "ŽC|Članice");
    QCOMPARE(category->shownText(), "Članice");
    QCOMPARE(pref("Spol"), "Ž");
}

void TestSave::noSaveWithoutCompetition()
{
    // The calendar cannot be read: the panel is disabled, and Zapiši stores nothing.
    Run run;
    auto* panel = run.find<QGroupBox>("gbVnos");
    QVERIFY(panel->isEnabled());
    testserver::stopServer();
    run.typeYear("2014");
    testserver::startServer();
    QVERIFY(!run.box.shown.isEmpty());
    QCOMPARE(run.dm->qryKoledar.isOpen(), false);
    QVERIFY(!panel->isEnabled());
    run.save("600", "2");
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE " + mine), "0");
}

void TestSave::missingCategoryOrStyle_data()
{
    QTest::addColumn<QString>("sex");     // of member 02500011 for the run; "<null>": missing
    QTest::addColumn<bool>("noStyles");   // the bow-style list is empty
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    QTest::newRow("the archer's sex missing") << "<null>" << false << "Manjka kategorija" << "lcbKategorija";
    QTest::newRow("a sex without categories") << "X" << false << "Manjka kategorija" << "lcbKategorija";
    QTest::newRow("no bow styles") << "M" << true << "Manjka slog" << "lcbSlog";
}

void TestSave::missingCategoryOrStyle()
{
    QFETCH(QString, sex);
    QFETCH(bool, noStyles);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    const QString member = "ClaDrz = 'SVN' AND ClaKlu = '025' AND ClaSif = '00011'";
    const QString before = testserver::adminValue("SELECT ClaSpo FROM lz04cla WHERE " + member);
    testserver::adminValue("UPDATE lz04cla SET ClaSpo = NULLIF($1, '<null>') WHERE " + member + " RETURNING 1", {sex});
    if (noStyles) {
        testserver::adminValue("CREATE TABLE test_saved_lok AS SELECT * FROM la05lok");
        testserver::adminValue("DELETE FROM la05lok RETURNING 1");
    }
    const auto restore = qScopeGuard([&] {
        testserver::adminValue("UPDATE lz04cla SET ClaSpo = $1 WHERE " + member + " RETURNING 1", {before});
        if (noStyles) {
            testserver::adminValue("INSERT INTO la05lok SELECT * FROM test_saved_lok RETURNING 1");
            testserver::adminValue("DROP TABLE test_saved_lok");
        }
    });
    const QString his = "CLAKLU = '025' AND CLASIF = '00011'";
    testserver::adminValue("DELETE FROM WebResults WHERE " + his);

    Run run;
    run.enterCard("02500011");
    QCOMPARE(run.label("lblDBPriimekIme").isEmpty(), false);
    run.save("600", "2");
    QCOMPARE(status(run), message);
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), focus);
    QVERIFY(run.find<QTimer>("tmrVnos")->isActive());
    QCOMPARE(run.box.shown, QStringList{}); // not the server's message
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE " + his), "0");
    // The entry stays for the user to complete.
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), "600");
}

void TestSave::competitionWithoutNameDisablesEntry()
{
    // The last 3D competition of 2020 has no name yet.
    writePrefs({{"Leto", "2020"}, {"Panoga", "3"}, {"Tekmovalec", "03800007"}, {"Spol", "Ž"}, {"Kategorija", "K"},
                {"Slog", "TL"}});
    Run run;
    auto* panel = run.find<QGroupBox>("gbVnos");
    QCOMPARE(run.dm->qryKoledar.recordCount(), 4);
    QVERIFY(panel->isEnabled());
    const QString first = run.label("lblDBTekmovanje");
    QVERIFY(!first.isEmpty());
    QTableView* view = run.calendar();
    QVERIFY(run.focus(view));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(run.dm->qryKoledar.currentRow(), 3);
    QCOMPARE(run.dm->qryKoledar.fieldText("KOLKRA"), "Bled");
    QVERIFY(!panel->isEnabled());
    QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE KOLLET = '2020' AND " + mine), "0");
    // Back on a named competition the entry is open again.
    QTest::keyClick(view, Qt::Key_Up);
    QVERIFY(panel->isEnabled());
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(run.label("lblDBTekmovanje"), first);
    QCOMPARE(run.box.shown, QStringList{});
}

#include "tst_save.moc"
