// The main window from the keyboard alone, as a person uses it: every key goes to the control
// that has the focus, starting from the one the window focuses when it opens.
#include "tests/support/windowrun.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QSpinBox>

namespace {

// The window's focus order.
const QStringList order = {"grdKoledar", "seLeto",  "lcbDisciplina", "btnInfo",   "meKluCla",    "lcbKategorija",
                           "lcbSlog",    "meRezultat", "meUvrstitev", "btnZapisi", "grdRezultati"};

const QString mine = "CLAKLU = '038' AND CLASIF = '00007'";

// The control that has the keyboard: the focused widget or the control it is part of (the year
// box's line edit, a list's cell editor).
QString focused()
{
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* w = focus; w; w = w->parentWidget())
        if (order.contains(w->objectName()))
            return w->objectName();
    return focus ? QStringLiteral("<%1 %2>").arg(focus->metaObject()->className(), focus->objectName())
                 : QStringLiteral("<none>");
}

// One key as the keyboard sends it, to the focused widget ("Shift+Tab" as X11 sends it).
void press(const QString& key)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus, qPrintable("no focus for " + key));
    const QKeyCombination combination = QKeySequence::fromString(key, QKeySequence::PortableText)[0];
    Qt::Key code = combination.key();
    if (code == Qt::Key_Tab && combination.keyboardModifiers() & Qt::ShiftModifier)
        code = Qt::Key_Backtab;
    QTest::keyClick(focus, code, combination.keyboardModifiers());
}

void typeText(const QString& text)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClicks(focus, text);
}

// The results list's current cell as "row:heading".
QString cellOf(const QTableView* list)
{
    const QModelIndex current = list->currentIndex();
    if (!current.isValid())
        return QStringLiteral("<none>");
    return QString::number(current.row()) + u':' +
           list->model()->headerData(current.column(), Qt::Horizontal).toString();
}

// What the user sees of the keyboard: the focused control, and in the results list its cell.
QString where(const Run& run)
{
    const QString control = focused();
    return control == "grdRezultati" ? cellOf(run.list()) : control;
}


// Three of her reports, listed by date: 500, 600, 700. Stored in that order too, so that the
// list's current report after a read, where the focus enters the list, is its top row.
void addThreeReports()
{
    addArcherReport(500, "2012-03-01");
    addArcherReport(600, "2012-05-01");
    addArcherReport(700, "2012-07-01");
}

// Presses each "key=expected" step and checks where the keyboard is after it.
void walk(const Run& run, const QStringList& steps)
{
    for (const QString& step : steps) {
        const QString key = step.section(u'=', 0, 0), expected = step.section(u'=', 1);
        press(key);
        QVERIFY2(where(run) == expected, qPrintable(step + ": the keyboard is at " + where(run)));
    }
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void focusOrder_data();
    void focusOrder();
    void resultsListArrows_data();
    void resultsListArrows();
    void editorHandsOverOnTab();
    void clickOnCellThatTakesNoFocus_data();
    void clickOnCellThatTakesNoFocus();
    void refusedCorrectionThenClickElsewhere();
    void keyboardOnlyReport();
    void entryMasks_data();
    void entryMasks();
    void categoryShownAfterFailedLookup();
};

void TestKeyboard::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

void TestKeyboard::init()
{
    testserver::adminValue("DELETE FROM WebResults WHERE " + mine);
    QDir(QFileInfo(prefsPath()).absolutePath()).removeRecursively();
}

void TestKeyboard::focusOrder_data()
{
    QTest::addColumn<QString>("setting"); // "first start", "archer" (with reports), "no competition"
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("path"); // from the control focused at opening, one step per key

    const QStringList forwards = order + QStringList{order.first()};
    QStringList backwards = forwards;
    std::reverse(backwards.begin(), backwards.end());
    backwards.prepend(order.first());
    backwards.removeAt(1);
    QStringList panelOff;
    for (const QString& name : order)
        if (!name.startsWith("me") && name != "lcbKategorija" && name != "lcbSlog" && name != "btnZapisi")
            panelOff << name;
    QStringList panelOffBack = panelOff + QStringList{panelOff.first()};
    std::reverse(panelOffBack.begin(), panelOffBack.end());
    panelOffBack.prepend(panelOff.first());
    panelOffBack.removeAt(1);

    QTest::newRow("Tab, first start") << "first start" << "Tab" << forwards;
    QTest::newRow("Shift+Tab, first start") << "first start" << "Shift+Tab" << backwards;
    QTest::newRow("Tab, an archer with reports") << "archer" << "Tab" << forwards;
    QTest::newRow("Shift+Tab, an archer with reports") << "archer" << "Shift+Tab" << backwards;
    // A year without competitions disables the entry panel: its controls are no stops.
    QTest::newRow("Tab, no competition") << "no competition" << "Tab" << panelOff + QStringList{panelOff.first()};
    QTest::newRow("Shift+Tab, no competition") << "no competition" << "Shift+Tab" << panelOffBack;
}

void TestKeyboard::focusOrder()
{
    QFETCH(QString, setting);
    QFETCH(QString, key);
    QFETCH(QStringList, path);
    if (setting == "archer") {
        writeArcherPrefs();
        addThreeReports();
    } else if (setting == "no competition") {
        writePrefs({{"Leto", "2013"}, {"Panoga", "T"}});
    }
    Run run;
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.find<QWidget>("gbVnos")->isEnabled(), setting != "no competition");
    QCOMPARE(run.list()->model()->rowCount(), setting == "archer" ? 3 : 0);
    QCOMPARE(focused(), path.first()); // the window opens in the calendar
    for (qsizetype i = 1; i < path.size(); ++i) {
        press(key);
        QVERIFY2(focused() == path[i], qPrintable(QStringLiteral("%1 number %2: %3 instead of %4")
                                                      .arg(key)
                                                      .arg(i)
                                                      .arg(focused(), path[i])));
    }
    QCOMPARE(run.box.shown, QStringList{});
}

void TestKeyboard::resultsListArrows_data()
{
    QTest::addColumn<QStringList>("steps"); // "key=where", from the list's first cell

    QTest::newRow("Right walks Datum, Rez, Uvr and not on to the button")
        << QStringList{"Right=0:Rez", "Right=0:Uvr", "Right=0:Uvr", "Right=0:Uvr"};
    QTest::newRow("Left skips back to Datum and stops there")
        << QStringList{"Right=0:Rez", "Right=0:Uvr", "Left=0:Rez", "Left=0:Datum", "Left=0:Datum"};
    QTest::newRow("Down and Up keep the column")
        << QStringList{"Right=0:Rez", "Down=1:Rez", "Down=2:Rez", "Down=2:Rez", "Right=2:Uvr", "Up=1:Uvr"};
    QTest::newRow("End and Home: the row's last and first stop") << QStringList{"End=0:Uvr", "Home=0:Datum"};
    QTest::newRow("Ctrl+End: the last row's last stop") << QStringList{"Ctrl+End=2:Uvr", "Ctrl+Home=0:Datum"};
    QTest::newRow("Tab leaves the list forwards, round to the calendar")
        << QStringList{"Right=0:Rez", "Down=1:Rez", "Tab=grdKoledar", "Shift+Tab=1:Rez"};
    QTest::newRow("Shift+Tab leaves the list backwards")
        << QStringList{"Right=0:Rez", "Right=0:Uvr", "Shift+Tab=btnZapisi", "Tab=0:Uvr"};
}

void TestKeyboard::resultsListArrows()
{
    QFETCH(QStringList, steps);
    writeArcherPrefs();
    addThreeReports();
    Run run;
    QCOMPARE(run.list()->model()->rowCount(), 3);
    QCOMPARE(focused(), "grdKoledar");
    walk(run, {"Shift+Tab=0:Datum"});
    walk(run, steps);
    QCOMPARE(run.box.shown, QStringList{});
}

// A correction typed in a cell and left with Tab is handed over, posted, and the focus goes on.
void TestKeyboard::editorHandsOverOnTab()
{
    writeArcherPrefs();
    addThreeReports();
    Run run;
    walk(run, {"Shift+Tab=0:Datum", "Right=0:Rez"});
    typeText("5"); // opens the editor on the first key
    QVERIFY(qobject_cast<QSpinBox*>(QApplication::focusWidget()));
    QVERIFY(run.list()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    typeText("555");
    walk(run, {"Tab=grdKoledar"});
    QCOMPARE(run.box.shown, QStringList{});
    QTRY_COMPARE(testserver::adminValue("SELECT string_agg(SKUZAD::text, ',' ORDER BY KOLDOD) FROM WebResults WHERE " +
                                        mine),
                 "555,600,700");
}

void TestKeyboard::clickOnCellThatTakesNoFocus_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("focused"); // the cell of the same row that gets the focus

    QTest::newRow("Kraj: Datum") << "Kraj" << "1:Datum";
    QTest::newRow("Tekmovanje: Datum, the nearer") << "Tekmovanje" << "1:Datum";
    QTest::newRow("Kategorija: Rez, the nearer") << "Kategorija" << "1:Rez";
    QTest::newRow("Slog: Rez") << "Slog" << "1:Rez";
    QTest::newRow("Uvr takes it itself") << "Uvr" << "1:Uvr";
}

void TestKeyboard::clickOnCellThatTakesNoFocus()
{
    QFETCH(QString, clicked);
    QFETCH(QString, focused);
    writeArcherPrefs();
    addThreeReports();
    Run run;
    QTableView* list = run.list();
    int column = -1;
    for (int c = 0; c < list->model()->columnCount(); ++c)
        if (list->model()->headerData(c, Qt::Horizontal).toString() == clicked && !list->isColumnHidden(c))
            column = c;
    QVERIFY(column >= 0);
    const QRect cell = list->visualRect(list->model()->index(1, column));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(where(run), focused);
    QCOMPARE(run.dm->qrySelWebData.fieldText("SKUZAD"), "600"); // the clicked row is the current report
    // And from there the keys go on as from that cell.
    walk(run, {"Down=2:" + focused.section(u':', 1)});
}

// A correction refused while the focus moves to another row re-reads the list under the move:
// the focus must end on a cell the list still has.
void TestKeyboard::refusedCorrectionThenClickElsewhere()
{
    writeArcherPrefs();
    addThreeReports();
    Run run;
    walk(run, {"Shift+Tab=0:Datum", "Right=0:Rez"});
    // Confirmed by the federation meanwhile: the correction of the 500 will be refused, and the
    // re-read list has only two rows.
    testserver::adminValue("UPDATE WebResults SET REZPOT = true WHERE SKUZAD = 500 AND " + mine + " RETURNING 1");
    typeText("5");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    typeText("555");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTableView* list = run.list();
    QTRY_COMPARE(QApplication::focusWidget(), list); // the editor handed its value over
    QCOMPARE(run.box.shown, QStringList{});
    int kraj = -1;
    for (int c = 0; c < list->model()->columnCount(); ++c)
        if (list->model()->headerData(c, Qt::Horizontal).toString() == "Kraj")
            kraj = c;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, kraj)).center());
    QTRY_COMPARE(run.box.shown.size(), 1);
    QVERIFY2(run.box.shown[0].contains("changed or deleted by another user"), qPrintable(run.box.shown[0]));
    QCoreApplication::processEvents(); // anything left queued by the click runs now
    QCOMPARE(list->model()->rowCount(), 2);
    const QModelIndex current = list->currentIndex();
    QVERIFY2(!current.isValid() || current.row() < list->model()->rowCount(), qPrintable(cellOf(list)));
    // The keys work on from wherever the focus is.
    press("Down");
    QVERIFY2(list->currentIndex().isValid() && list->currentIndex().row() < 2, qPrintable(cellOf(list)));
    QVERIFY(cellOf(list).endsWith(":Datum") || cellOf(list).endsWith(":Rez") || cellOf(list).endsWith(":Uvr"));
}

// A first start, and a report made with the keyboard alone.
void TestKeyboard::keyboardOnlyReport()
{
    QVERIFY(!QFile::exists(prefsPath()));
    Run run;
    QCOMPARE(focused(), "grdKoledar");
    const QString caption = run.fm->windowTitle(); // the focused competition's date and place
    walk(run, {"Tab=seLeto", "Tab=lcbDisciplina", "Tab=btnInfo", "Tab=meKluCla"});
    typeText("03800007");
    walk(run, {"Tab=lcbKategorija"}); // the archer was found: her categories are listed
    QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
    // One step down her categories, from whatever the box shows.
    auto* category = run.find<widgets::LookupComboBox>("lcbKategorija");
    const QStringList hers = {"Članice", "Deklice", "Kadetinje", "Mladinke", "Veteranke"};
    QCOMPARE(category->count(), hers.size());
    const QString chosen = hers.value(hers.indexOf(category->currentText()) + 1);
    press("Down");
    QCOMPARE(category->currentText(), chosen);
    auto* style = run.find<widgets::LookupComboBox>("lcbSlog");
    QCOMPARE(style->currentText(), "Ukrivljeni lok");
    walk(run, {"Tab=lcbSlog", "Down=lcbSlog"});
    QCOMPARE(style->currentText(), "Goli lok");
    walk(run, {"Tab=meRezultat"});
    typeText("612");
    walk(run, {"Tab=meUvrstitev"});
    typeText("4");
    walk(run, {"Tab=btnZapisi", "Space=btnZapisi"});
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.status(), QString());

    const QString stored = testserver::adminValue(
        "SELECT KOLLET || '|' || KOLLPA || '|' || KATNAZ || '|' || LSLSIF || '|' || KOLKRA || '|' || CLAIME || '|' || "
        "SKUZAD || '|' || REZUVR || '|' || REZPOT || '|' || to_char(KOLDOD, 'YYYY-MM-DD') FROM WebResults WHERE " +
        mine);
    const QStringList fields = stored.split('|');
    QCOMPARE(fields.size(), 10);
    QCOMPARE(fields.mid(0, 4), QStringList({"2012", "T", chosen, "B"}));
    QCOMPARE(fields.mid(5, 4), QStringList({"Žnidaršič Špela", "612", "4", "false"}));
    // The competition the window's caption named.
    QCOMPARE(QLocale().toString(QDate::fromString(fields[9], Qt::ISODate), QLocale::ShortFormat) + ": " + fields[4],
             caption);
    // Listed at once, the boxes emptied for the next one, the choices remembered.
    QCOMPARE(run.list()->model()->rowCount(), 1);
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), QString());
    QCOMPARE(run.find<QLineEdit>("meUvrstitev")->text(), QString());
    QCOMPARE(pref("Leto"), "2012");
    QCOMPARE(pref("Panoga"), "T");
    QCOMPARE(pref("Tekmovalec"), "03800007");
    QCOMPARE(pref("Spol"), "Ž");
    QCOMPARE(pref("Kategorija"),
             testserver::adminValue("SELECT KatSif FROM la03kat WHERE KatSpo = 'Ž' AND KatNaz = $1", {chosen}));
    QCOMPARE(pref("Slog"), "B");
}

void TestKeyboard::entryMasks_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed"); // key by key
    QTest::addColumn<QString>("shown");

    QTest::newRow("score 2160 kept") << "meRezultat" << "2160" << "2160";
    QTest::newRow("score 2161: the 1 refused") << "meRezultat" << "2161" << "216";
    QTest::newRow("score 2159 kept") << "meRezultat" << "2159" << "2159";
    QTest::newRow("score 2170: the 0 refused") << "meRezultat" << "2170" << "217";
    QTest::newRow("score 2200: the last 0 refused") << "meRezultat" << "2200" << "220";
    QTest::newRow("score 3000: the last 0 refused") << "meRezultat" << "3000" << "300";
    QTest::newRow("score 2100 kept") << "meRezultat" << "2100" << "2100";
    QTest::newRow("score 2059 kept") << "meRezultat" << "2059" << "2059";
    QTest::newRow("score 1999 kept") << "meRezultat" << "1999" << "1999";
    QTest::newRow("score 1 kept") << "meRezultat" << "1" << "1";
    QTest::newRow("score 0 refused") << "meRezultat" << "0" << "";
    QTest::newRow("score, a leading 0 refused") << "meRezultat" << "0612" << "612";
    QTest::newRow("score, a fifth digit refused") << "meRezultat" << "21600" << "2160";
    QTest::newRow("score, sign and letters refused") << "meRezultat" << "-6a1 2" << "612";
    QTest::newRow("placement 999 kept") << "meUvrstitev" << "999" << "999";
    QTest::newRow("placement 1000: the last 0 refused") << "meUvrstitev" << "1000" << "100";
    QTest::newRow("placement 1 kept") << "meUvrstitev" << "1" << "1";
    QTest::newRow("placement 0 refused") << "meUvrstitev" << "0" << "";
    QTest::newRow("placement, a leading 0 refused") << "meUvrstitev" << "05" << "5";
}

// The window's own boxes, typed into as the user types: what the box shows afterwards.
void TestKeyboard::entryMasks()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    writeArcherPrefs();
    Run run;
    auto* edit = run.find<QLineEdit>(qPrintable(box));
    QCOMPARE(edit->text(), QString());
    QTest::mouseClick(edit, Qt::LeftButton);
    QTRY_COMPARE(focused(), box);
    typeText(typed);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(run.box.shown, QStringList{});
}

// A failed lookup empties the category list as the box is entered; once an archer is found the
// box shows the category that a save stores, never nothing.
void TestKeyboard::categoryShownAfterFailedLookup()
{
    Run run;
    walk(run, {"Tab=seLeto", "Tab=lcbDisciplina", "Tab=btnInfo", "Tab=meKluCla"});
    typeText("00");
    walk(run, {"Tab=meKluCla"}); // no such member: the focus comes back
    auto* category = run.find<widgets::LookupComboBox>("lcbKategorija");
    walk(run, {"Tab=lcbKategorija"});
    QCOMPARE(category->count(), 0);
    QCOMPARE(category->currentText(), QString());
    walk(run, {"Shift+Tab=meKluCla"});
    typeText("03800007");
    walk(run, {"Tab=lcbKategorija"});
    QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
    const QString shown = category->currentText();
    QVERIFY(!shown.isEmpty());
    walk(run, {"Tab=lcbSlog", "Tab=meRezultat"});
    typeText("600");
    walk(run, {"Tab=meUvrstitev"});
    typeText("2");
    walk(run, {"Tab=btnZapisi", "Space=btnZapisi"});
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(testserver::adminValue("SELECT KATNAZ FROM WebResults WHERE " + mine), shown);
    QCOMPARE(category->currentText(), shown);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
