// The rules of the report entry through the data module alone, against the test server: no
// window, no widget.
#include "data/dtmVnos.h"
#include "data/reportentry.h"
#include "platform/db/error.h"
#include "tests/support/testserver.h"

#include <QLocale>
#include <QTest>
#include <QUuid>

#include <memory>

namespace {

// The sample register's clubs '036' (all women) and '037' (all men) are this test's own.
const QString mine = "CLAKLU IN ('036', '037')";
const CardCode woman(QStringLiteral("03600001"));
const CardCode man(QStringLiteral("03700001"));

// The scores stored for both clubs, in ascending order and joined by commas: a woman's 601 and a
// man's 602 give "601,602". No rows give an empty string, because coalesce replaces the null that
// string_agg returns then. The tests compare this with what the server holds, whatever the
// program's own list shows.
QString scores()
{
    return testserver::adminValue("SELECT coalesce(string_agg(SKUZAD::text, ',' ORDER BY SKUZAD), '') FROM WebResults WHERE " +
                                  mine);
}

// request: the id of the save that stored it (none when empty).
QString addReport(const CardCode& card, int score, const QString& request = {})
{
    // Year 2014 and discipline T are fixed, so the row shows up in the list the tests open for
    // that year and archer. An empty request goes through nullif and is stored as null, since ''
    // would fail the cast to uuid.
    return testserver::adminValue(
        "INSERT INTO WebResults VALUES ('2014', 'T', '999', '999', $1, $2, 'OT', 'ŽC', 'A', '2014-06-01', 'Kraj', "
        "'Tekma', 'Klub', 'Ime', 'Članice', 'Ukrivljeni lok', $3, 3, false, false, DEFAULT, nullif($4, '')::uuid) "
        "RETURNING WEBID",
        {card.club(), card.member(), QString::number(score), request});
}

// A report that passes every check; each row of the table spoils one thing.
Report goodReport()
{
    // The score and the placement must both be set and the score must lie within 1 to 2160, or
    // rows that spoil something else would be refused for the wrong reason.
    Report r;
    r.competition = {"2014", "T", "OT", QDate(2014, 3, 5), "Vrhnika", "Odprto prvenstvo LK Vrhnika"};
    r.card = woman;
    r.archerName = "Golob Lara";
    r.clubName = "LK Vrhnika";
    r.category = {"Ž", "C", "Članice"};
    r.bowStyle = {"A", "Ukrivljeni lok"};
    r.score = 600;
    r.placement = 3;
    return r;
}

} // namespace

// The tables of the data-driven tests carry these types in their columns, so addColumn and QFETCH
// need them known to Qt's meta-type system.
Q_DECLARE_METATYPE(ReportEntry::Control)
Q_DECLARE_METATYPE(ReportEntry::Found)
using Spoil = std::function<void(Report&)>;
Q_DECLARE_METATYPE(Spoil)

class TestReportEntry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void validation_data();
    void validation();
    void lookUpArcher_data();
    void lookUpArcher();
    void categoriesNarrowBySex_data();
    void categoriesNarrowBySex();
    void saveStoresSixteenValues_data();
    void saveStoresSixteenValues();
    void saveStoredBeforeIsNotSentAgain();
    void deleteByKey();
    void correctionInPlace();
    void readsOfAnActionGoInOneTrip();

private:
    // The discipline, year and archer chosen as the window would choose them.
    void choose(const QString& year, const CardCode& card);
    // The index of the first listed row with this score, or -1 when the list has none. The tests
    // that use it give one archer's reports different scores, so the score picks out one row.
    int reportRow(int score) const;

    // entry is built on *dm and must go before it. Declared in this order the members are
    // destroyed that way too, should cleanup() not have done it.
    std::unique_ptr<TdmVnos> dm;
    std::unique_ptr<ReportEntry> entry;
};

void TestReportEntry::initTestCase()
{
    // Set once for the whole run, before the first init(), so every QLocale made without arguments
    // afterwards is Slovenian.
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

// Runs before every test function and every table row, so the chosen archer, the narrowed
// categories and a pending request never carry over from one to the next.
void TestReportEntry::init()
{
    // The rows go before a test and not after it, so what a failed test left behind cannot disturb
    // the next. Wrapping the DELETE in a WITH makes the statement a query with one value, the
    // count of rows removed.
    testserver::adminValue("WITH d AS (DELETE FROM WebResults WHERE " + mine + " RETURNING 1) SELECT count(*) FROM d");
    dm = std::make_unique<TdmVnos>(testserver::settingsPath());
    // The module is opened before the entry is built on it.
    dm->DataModuleCreate();
    entry = std::make_unique<ReportEntry>(*dm);
}

void TestReportEntry::cleanup()
{
    // The reverse of init(): the entry first, then the module it works on. The check covers a
    // module that was never made.
    entry.reset();
    if (dm)
        dm->DataModuleDestroy();
    dm.reset();
}

// Brings the entry to the state most tests start from: discipline T, the calendar of the year, the
// archer, then that archer's reports. The archer must be one the register knows, with a club, or
// the lookup check fails.
void TestReportEntry::choose(const QString& year, const CardCode& card)
{
    QCOMPARE(entry->readDisciplines("T"), "T");
    entry->readCalendar(year, "T");
    QVERIFY(dm->qryKoledar.recordCount() > 0);
    // The lookup is given the listing as well, and its result carries a handle for a list read
    // sent ahead. That handle is left unused here: readList() below gets none.
    // readsOfAnActionGoInOneTrip() shows the paired use.
    QCOMPARE(entry->lookUpArcher(card, entry->listing(year, card)).found, ReportEntry::Found::Archer);
    entry->readList(entry->listing(year, card));
}

int TestReportEntry::reportRow(int score) const
{
    for (int row = 0; row < dm->qrySelWebData.recordCount(); ++row)
        if (dm->qrySelWebData.value(row, dm->qrySelWebData.fieldIndex("SKUZAD")).toInt() == score)
            return row;
    return -1;
}

// Besides the single faults, rows with two faults fix the order of the checks: archer and club,
// missing score, missing placement, score out of range, category, bow style. With both score and
// placement missing, for example, only "Vnesi rezultat" may come back. Moving a check in
// validate() breaks one of these rows.
void TestReportEntry::validation_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<QString>("message");
    QTest::addColumn<ReportEntry::Control>("focus");
    using C = ReportEntry::Control;
    const QString card = "Vnesi šifro tekmovalca iz izkaznice";
    // An empty message with Control::None means that the report is accepted.
    QTest::newRow("good") << Spoil([](Report&) {}) << "" << C::None;
    QTest::newRow("no archer") << Spoil([](Report& r) { r.archerName.clear(); }) << card << C::CardCode;
    QTest::newRow("no club") << Spoil([](Report& r) { r.clubName.clear(); }) << card << C::CardCode;
    QTest::newRow("no archer comes before no score")
        << Spoil([](Report& r) { r.archerName.clear(), r.score.reset(); }) << card << C::CardCode;
    // A missing score names no control to focus, while a score out of range points at
    // Control::Score.
    QTest::newRow("no score") << Spoil([](Report& r) { r.score.reset(); }) << "Vnesi rezultat" << C::None;
    QTest::newRow("no score comes before no placement")
        << Spoil([](Report& r) { r.score.reset(), r.placement.reset(); }) << "Vnesi rezultat" << C::None;
    QTest::newRow("no placement") << Spoil([](Report& r) { r.placement.reset(); }) << "Vnesi uvrstitev" << C::None;
    QTest::newRow("no placement comes before a wrong score")
        << Spoil([](Report& r) { r.placement.reset(), r.score = 0; }) << "Vnesi uvrstitev" << C::None;
    // The four rows around the limits: 1 and 2160 are the lowest and highest scores accepted, 0
    // and 2161 the first refused on either side.
    QTest::newRow("score 0") << Spoil([](Report& r) { r.score = 0; }) << "Napačen rezultat" << C::Score;
    QTest::newRow("score 1") << Spoil([](Report& r) { r.score = 1; }) << "" << C::None;
    QTest::newRow("score 2160") << Spoil([](Report& r) { r.score = 2160; }) << "" << C::None;
    QTest::newRow("score 2161") << Spoil([](Report& r) { r.score = 2161; }) << "Napačen rezultat" << C::Score;
    QTest::newRow("a wrong score comes before no category")
        << Spoil([](Report& r) { r.score = 2161, r.category = {}; }) << "Napačen rezultat" << C::Score;
    QTest::newRow("no category") << Spoil([](Report& r) { r.category = {}; }) << "Manjka kategorija" << C::Category;
    QTest::newRow("no category comes before no bow style")
        << Spoil([](Report& r) { r.category = {}, r.bowStyle = {}; }) << "Manjka kategorija" << C::Category;
    QTest::newRow("no bow style") << Spoil([](Report& r) { r.bowStyle = {}; }) << "Manjka slog" << C::BowStyle;
}

void TestReportEntry::validation()
{
    QFETCH(Spoil, spoil);
    QFETCH(QString, message);
    QFETCH(ReportEntry::Control, focus);
    // Each row spoils a fresh report. validate() is static and judges the report alone, so nothing
    // has to be chosen in the entry first.
    Report r = goodReport();
    spoil(r);
    const ReportEntry::Refusal refusal = ReportEntry::validate(r);
    QCOMPARE(refusal.message, message);
    QCOMPARE(refusal.focus, focus);
}

// A card code is the club's three digits followed by the member's five: "03600001" is member 00001
// of club 036. The expected name and club may be placeholders, because Qt Test calls this function
// before init(), when there is no entry and no earlier lookup to take them from.
void TestReportEntry::lookUpArcher_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<ReportEntry::Found>("found");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("club");
    using F = ReportEntry::Found;
    const QString before = "<before>";     // the club of the archer looked up before
    const QString register_ = "<register>"; // as the register holds it
    QTest::newRow("a member") << "03600001" << F::Archer << register_ << register_;
    // When no member is found the archer's name is cleared but the club's name stays as it was. A
    // missing club is the opposite case: the name is filled in and the club cleared.
    QTest::newRow("no such member") << "03699999" << F::NoMember << "" << before;
    QTest::newRow("a member of another country") << "00109999" << F::NoMember << "" << before;
    // A card must match exactly one register row; two matches count as none.
    QTest::newRow("two rows for one card") << "00300001" << F::NoMember << "" << before;
    QTest::newRow("a partial code") << "0360" << F::NoMember << "" << before;
    QTest::newRow("a member whose club has no row") << "19900001" << F::NoClub << register_ << "";
}

void TestReportEntry::lookUpArcher()
{
    QFETCH(QString, card);
    QFETCH(ReportEntry::Found, found);
    QFETCH(QString, name);
    QFETCH(QString, club);
    // An archer with a club is looked up first, so that a failed lookup has a club name to keep.
    QCOMPARE(entry->lookUpArcher(man, entry->listing("2014", man)).found, ReportEntry::Found::Archer);
    const QString before = entry->clubName();
    // With an empty name here, a club kept and a club cleared would look the same.
    QVERIFY(!before.isEmpty());
    if (club == "<before>")
        club = before;
    const CardCode code(card);
    if (name == "<register>")
        name = testserver::adminValue(
            "SELECT ClaPri || ' ' || ClaIme FROM lz04cla WHERE ClaDrz = 'SVN' AND ClaKlu = $1 AND ClaSif = $2",
            {code.club(), code.member()});
    if (club == "<register>")
        club = testserver::adminValue("SELECT KluNaz FROM lz03klu WHERE KluDrz = 'SVN' AND KluSif = $1", {code.club()});
    // Guards the expected value itself: an empty name is right only for NoMember. Otherwise the
    // register lacks the sample row, and the comparison below would be against nothing.
    QVERIFY(!name.isEmpty() || found == ReportEntry::Found::NoMember);
    QCOMPARE(entry->lookUpArcher(code, entry->listing("2014", code)).found, found);
    QCOMPARE(entry->archerName(), name);
    QCOMPARE(entry->clubName(), club);
}

void TestReportEntry::categoriesNarrowBySex_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("sex"); // of every category offered; empty: none offered
    QTest::newRow("a man") << "03700001" << "M";
    QTest::newRow("a woman") << "03600001" << "Ž";
    QTest::newRow("no such member") << "03699999" << "";
}

// The lookup decides the sex and narrowCategories() then offers only its categories; a card
// without a member leaves none to choose from.
void TestReportEntry::categoriesNarrowBySex()
{
    QFETCH(QString, card);
    QFETCH(QString, sex);
    // Before any lookup, the men's.
    QCOMPARE(dm->tblKat.fieldText("KatSpo"), "M");
    const CardCode code(card);
    entry->lookUpArcher(code, entry->listing("2014", code));
    entry->narrowCategories(); // as entering the category box does
    const int offered = dm->tblKat.recordCount();
    // The register has five categories for each sex. The exact count also shows that narrowing
    // drops none of the right ones.
    QCOMPARE(offered, sex.isEmpty() ? 0 : 5);
    dm->tblKat.first();
    for (int i = 0; i < offered; ++i, dm->tblKat.next())
        QCOMPARE(dm->tblKat.fieldText("KatSpo"), sex);
    // Entering again makes the first category of the sex current, whatever was chosen.
    if (offered) {
        // Run twice on purpose. The first pass only learns which category heads the narrowed list,
        // by calling first(). The second chooses V again, narrows, and reads the current row
        // without calling first(), so narrowCategories() itself must have moved there.
        entry->chooseCategory(sex, "V");
        QCOMPARE(dm->tblKat.fieldText("KatSif"), "V");
        entry->narrowCategories();
        dm->tblKat.first();
        const QString first = dm->tblKat.fieldText("KatSif");
        entry->chooseCategory(sex, "V");
        entry->narrowCategories();
        QCOMPARE(dm->tblKat.fieldText("KatSif"), first);
    }
}

// The second row covers an empty KOLTIP. The expected row takes the type straight from the
// calendar, and JSON writes null and '' differently, so the save has to store the type just as the
// calendar holds it.
void TestReportEntry::saveStoresSixteenValues_data()
{
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("competition"); // KolZap
    QTest::newRow("a competition") << "2014" << "001";
    QTest::newRow("a competition without a type") << "2012" << "009";
}

void TestReportEntry::saveStoresSixteenValues()
{
    QFETCH(QString, year);
    QFETCH(QString, competition);
    choose(year, woman);
    // The user's choices, as the calendar list and the lookup boxes make them.
    const QString name = testserver::adminValue(
        "SELECT KOLNAZ FROM lb01kolSel WHERE KolLet = $1 AND KolLpa = 'T' AND KolZap = $2", {year, competition});
    // The break leaves the matching row current, which is what report() reads the competition
    // from. Without a match the loop ends on the last row, and the comparison after it fails.
    for (int row = 0; row < dm->qryKoledar.recordCount(); ++row) {
        dm->qryKoledar.setCurrentRow(row);
        if (dm->qryKoledar.fieldText("KOLNAZ") == name)
            break;
    }
    QCOMPARE(dm->qryKoledar.fieldText("KOLNAZ"), name);
    entry->narrowCategories();
    entry->chooseCategory("Ž", "M");
    entry->chooseBowStyle("TL");

    // 1234 and 17 differ from every other value in the row, so a mix-up of score and placement
    // would show.
    Report r = entry->report(year, woman, 1234, 17);
    QCOMPARE(ReportEntry::validate(r).message, "");
    QCOMPARE(entry->save(r, entry->listing(year, woman)).storedBefore, false);

    // webid and webreq are made anew for each save and cannot be foretold, so they are left out.
    // Both sides are jsonb turned to text, which puts the keys in one fixed order; the order in
    // which they are listed below does not matter.
    const QString stored = testserver::adminValue(
        "SELECT (to_jsonb(w) - 'webid' - 'webreq')::text FROM WebResults w WHERE " + mine);
    // The register's own rows, not the program's.
    const QString expected = testserver::adminValue(
        "SELECT jsonb_build_object('kollet', k.KolLet, 'kollpa', k.KolLpa, 'kolzap', '999', 'rtezap', '999', "
        "'claklu', c.ClaKlu, 'clasif', c.ClaSif, 'koltip', k.KOLTIP, 'katklj', t.KatSpo || t.KatSif, "
        "'lslsif', s.LslSif, 'koldod', k.KOLDOD, 'kolkra', k.KOLKRA, 'rtenaz', k.KOLNAZ, 'klunaz', l.KluNaz, "
        "'claime', c.ClaPri || ' ' || c.ClaIme, 'katnaz', t.KatNaz, 'lslnaz', s.LslNaz, 'skuzad', 1234, "
        "'rezuvr', 17, 'rezpot', false, 'tmppot', false)::text "
        "FROM lb01kolSel k, lz04cla c, lz03klu l, la03kat t, la05lok s "
        "WHERE k.KolLet = $1 AND k.KolLpa = 'T' AND k.KolZap = $2 AND c.ClaDrz = 'SVN' AND c.ClaKlu = '036' "
        "AND c.ClaSif = '00001' AND l.KluDrz = 'SVN' AND l.KluSif = '036' AND t.KatSpo = 'Ž' AND t.KatSif = 'M' "
        "AND s.LslSif = 'TL'",
        {year, competition});
    // Empty means that the join found no register row; an empty stored value would then pass as
    // equal.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(stored, expected);
    QVERIFY(r.requestId.isEmpty());
}

// A save whose reply was lost is settled before the next: found stored, it is not sent again.
void TestReportEntry::saveStoredBeforeIsNotSentAgain()
{
    choose("2014", woman);
    entry->narrowCategories();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The earlier attempt reached the server: its row carries its id.
    addReport(woman, 700, id);
    // From here report() hands out this id and not a new one, which is how save() can tell a
    // repeat from a new report.
    entry->setPendingRequest(id);
    Report r = entry->report("2014", woman, 700, 3);
    QCOMPARE(r.requestId, id);
    QCOMPARE(entry->save(r, entry->listing("2014", woman)).storedBefore, true);
    QCOMPARE(scores(), "700");
    QCOMPARE(entry->pendingRequest(), "");
    // The next is a report of its own.
    r = entry->report("2014", woman, 700, 3);
    // The same archer, score and placement are stored a second time, because the id alone decides
    // what counts as a repeat, never the values.
    QCOMPARE(entry->save(r, entry->listing("2014", woman)).storedBefore, false);
    QCOMPARE(scores(), "700,700");
}

// A report is deleted by its row key, never by its position or by being current, since the list
// may have changed between the user's choice and the delete.
void TestReportEntry::deleteByKey()
{
    addReport(woman, 600);
    addReport(woman, 601);
    addReport(man, 602); // another archer's
    choose("2014", woman);
    // The man's report is stored too but not listed, as the list holds one archer's reports only.
    QCOMPARE(dm->qrySelWebData.recordCount(), 2);
    const QVariantList key = dm->qrySelWebData.rowKey(reportRow(600));
    QVERIFY(!key.isEmpty());
    // Whichever row is current, the key names the report.
    dm->qrySelWebData.setCurrentRow(reportRow(601));
    entry->requireListed(key);
    entry->deleteReport(key);
    QCOMPARE(scores(), "601,602");
    QCOMPARE(dm->qrySelWebData.recordCount(), 1);
    // The key outlives its row. Both calls refuse it with the same message, and the stored scores
    // stay as they were.
    QCOMPARE(errorOf([&] { entry->requireListed(key); }), "The report is no longer listed; nothing was deleted");
    QCOMPARE(errorOf([&] { entry->deleteReport(key); }), "The report is no longer listed; nothing was deleted");
    QCOMPARE(scores(), "601,602");

    // Several at once: one no longer listed is counted, the others go.
    addReport(woman, 603);
    // addReport() writes past the entry, so the list must be read again before 603 has a row and a
    // key.
    entry->readList(entry->listing("2014", woman));
    // Of the three keys, 601 and 603 are deleted and the stale one adds 1 to gone. It does not
    // stop the others and is not listed under refused.
    const ReportEntry::Deleted deleted =
        entry->deleteReports({dm->qrySelWebData.rowKey(reportRow(601)), key, dm->qrySelWebData.rowKey(reportRow(603))});
    QCOMPARE(deleted.gone, 1);
    QCOMPARE(deleted.refused, QStringList{});
    QCOMPARE(scores(), "602");
}

void TestReportEntry::correctionInPlace()
{
    addReport(woman, 600);
    addReport(woman, 700);
    choose("2014", woman);
    // As the list's editor changes a cell.
    dm->qrySelWebData.editField(reportRow(600), "SKUZAD", 601);
    QVERIFY(entry->isCorrecting());
    entry->postCorrection();
    QVERIFY(!entry->isCorrecting());
    QCOMPARE(scores(), "601,700");
    QVERIFY(reportRow(601) >= 0);
    // A correction cancelled is not written, and the list shows what is stored.
    dm->qrySelWebData.editField(reportRow(700), "SKUZAD", 701);
    entry->cancelCorrection();
    // With the correction cancelled there is nothing left to post, so this call must write
    // nothing.
    entry->postCorrection();
    QCOMPARE(scores(), "601,700");
    QVERIFY(reportRow(700) >= 0);
}

// Each action's reads go ahead together, each then executed with its handle: the lookups and the
// list after a card code, the calendar and the list after a year's change, the list with a save,
// the calendar with a delete.
void TestReportEntry::readsOfAnActionGoInOneTrip()
{
    addReport(woman, 600);
    choose("2014", man);
    db::Session& session = dm->DBISAMSession;
    // Counts the round trips of one action. The counter is read after the Action object is made
    // and again before it is destroyed, so only the trips made by action() itself count. The cast
    // gives QCOMPARE two ints to compare.
    const auto trips = [&](const std::function<void()>& action) {
        const db::Session::Action a(session);
        const quint64 before = session.roundTrips();
        action();
        return int(session.roundTrips() - before);
    };
    QCOMPARE(trips([&] {
                 // The lookup sends the list's read along with its own, and the handle it returns
                 // lets readList() take that result. Called without the handle, readList() would
                 // need a trip of its own.
                 const ReportEntry::ArcherFound archer = entry->lookUpArcher(woman, entry->listing("2014", woman));
                 QCOMPARE(archer.found, ReportEntry::Found::Archer);
                 entry->readList(entry->listing("2014", woman), archer.list);
             }),
             1);
    QCOMPARE(dm->qrySelWebData.recordCount(), 1);
    QCOMPARE(trips([&] {
                 // Both reads are sent before either is executed. Each handle must go to its own
                 // read, with the same year and listing it was sent for.
                 const ReportEntry::SelectionAhead ahead =
                     entry->sendAheadSelection("2016", "T", entry->listing("2016", woman));
                 entry->readCalendar("2016", "T", ahead.calendar);
                 entry->readList(entry->listing("2016", woman), ahead.list);
             }),
             1);
    QCOMPARE(dm->qrySelWebData.recordCount(), 0);
    // The way back to 2014 and the choice of a category are preparation, kept outside the counted
    // actions.
    entry->readCalendar("2014", "T");
    entry->readList(entry->listing("2014", woman));
    entry->narrowCategories();
    QCOMPARE(trips([&] {
                 Report r = entry->report("2014", woman, 650, 2);
                 // The argument is evaluated first, so the save and the list's read have gone out
                 // together by the time readList() runs.
                 entry->readList(entry->listing("2014", woman), entry->save(r, entry->listing("2014", woman)).list);
             }),
             1);
    QCOMPARE(dm->qrySelWebData.recordCount(), 2);
    // Moves off the first row, so that the check for row 0 below proves that the calendar was
    // really read again.
    dm->qryKoledar.setCurrentRow(2);
    QCOMPARE(trips([&] {
                 const db::Ahead calendar =
                     entry->deleteReport(dm->qrySelWebData.rowKey(reportRow(600)), ReportEntry::Selection{"2014", "T"});
                 entry->readCalendar("2014", "T", calendar);
             }),
             1);
    QCOMPARE(dm->qryKoledar.currentRow(), 0);
    QCOMPARE(scores(), "650");
}

// The class with Q_OBJECT lives in this source file, so moc's output has to be included at its
// end.
QTEST_GUILESS_MAIN(TestReportEntry)
#include "tst_reportentry.moc"
