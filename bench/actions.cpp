// Each user action through the window and by the baseline, and the names of what they send.
#include "bench/actions.h"

#include "bench/support/plainprefs.h"
#include "data/statements.h"
#include "platform/db/sqlparameters.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QUuid>

// Names recorded statements by their text, and carries out user actions twice: by key and mouse
// events on the window, and by replaying what the window's session sent. A recording goes from
// record() to a keep function, which stores it in the Bench and checks it or finds the parameters
// to change, and the matching base function rewrites these before it replays. The stored
// recordings, pointers and row ids are shared state, so the order counts: keepSave before baseSave
// and findBaseEditRow, baseSave before baseDelete, and both findBaseEditRow and keepEdit before
// baseEdit.
StatementNames::StatementNames(const TdmVnos& dm)
{
    // Recorded texts carry placeholders of the form $1, so a component's text is brought to that
    // form, and trimmed as of() trims its input, before the two are compared for equality.
    const auto positional = [](const QStringList& lines) {
        return db::toPositional(statements::text(lines)).text.trimmed();
    };
    module_ = {{positional(statements::qryClani), "qryClani"},
               {positional(statements::qryKlubi), "qryKlubi"},
               {positional(statements::qryPanoge), "qryPanoge"},
               {dm.qryKoledar.sentText().trimmed(), "qryKoledar"}, // with the table's key, for the client's order
               {dm.qrySelWebData.sentText().trimmed(), "qrySelWebData"}, // with the key column the layer puts first
               {positional(statements::qryAppWebData), "qryAppWebData"}};
    tables_ = {{dm.tblKat.tableName().toLower(), "tblKat"}, {dm.tblSlg.tableName().toLower(), "tblSlg"}};
}

// Whole-text matches with the data module are tried first, then the patterns, and the first hit
// wins. A text that nothing matches still gets a name, "other: " with its first 40 characters, so
// a new statement shows up in the tables instead of vanishing.
QString StatementNames::of(const QString& sent) const
{
    const QString text = sent.trimmed();
    for (const auto& [t, n] : module_)
        if (t == text)
            return n;
    if (text == u"BEGIN" || text == u"COMMIT")
        return text;
    // The layer's own statements (platform/db: session.cpp, table.cpp, query.cpp).
    static const QRegularExpression setting(QStringLiteral("^SELECT set_config\\(")),
        key(QStringLiteral("^SELECT t\\.name, a\\.attname FROM unnest")), read(QStringLiteral("^SELECT \\* FROM (\\w+) ORDER BY ")),
        update(QStringLiteral("^UPDATE \\w+ SET ")), del(QStringLiteral("^DELETE FROM \\w+ WHERE "));
    // The live list's corrections and withdrawals, through the data module's functions.
    static const QRegularExpression correct(QStringLiteral("^SELECT .* FROM \"%1\"\\(\\$1, \\$2, \\$3\\)$")
                                                .arg(statements::correctFunction)),
        withdraw(QStringLiteral("^SELECT \"%1\"\\(\\$1\\)$").arg(statements::withdrawFunction));
    if (correct.match(text).hasMatch())
        return correction;
    if (withdraw.match(text).hasMatch())
        return withdrawal;
    if (setting.match(text).hasMatch())
        return "set_config";
    if (key.match(text).hasMatch())
        return "primary key";
    // A read of a table that is not in tables_ falls through the loop and ends as "other".
    if (const auto m = read.match(text); m.hasMatch())
        for (const auto& [t, n] : tables_)
            if (m.captured(1).toLower() == t)
                return n;
    if (update.match(text).hasMatch())
        return "UPDATE by key";
    if (del.match(text).hasMatch())
        return "DELETE by key";
    return "other: " + text.left(40);
}

QStringList StatementNames::of(const Recording& statements) const
{
    QStringList n;
    for (const Sent& s : statements)
        n << of(s.sql);
    return n;
}

namespace {

// Gives a reference into the recording itself, so that the caller can change what a later replay
// sends; it holds only as long as that recording is neither replaced nor resized. The index counts
// from 0, so 1 means $2. A statement of the right name with too few parameters is passed over.
db::ParamValue& paramOf(Recording& r, const StatementNames& names, const QString& statement, size_t index)
{
    for (Sent& s : r)
        if (names.of(s.sql) == statement && index < s.params.size())
            return s.params[index];
    die(QStringLiteral("the window sent no %1 with a parameter $%2").arg(statement).arg(index + 1));
}

// The window's key object ({"webid": …}) naming another row.
QByteArray keyObject(const db::ParamValue& sent, qint64 id)
{
    // Text that is not a JSON object parses to an empty one, so the size check catches that as
    // well.
    const QJsonObject key = QJsonDocument::fromJson(sent.text).object();
    if (key.size() != 1)
        die(QStringLiteral("the window's key object is not one column: %1").arg(QString::fromUtf8(sent.text)));
    // The column name is taken from the sent key and the id is written as a string: {"webid":"12"}
    // with id 57 becomes {"webid":"57"}.
    return QJsonDocument(QJsonObject{{key.begin().key(), QString::number(id)}}).toJson(QJsonDocument::Compact);
}

} // namespace

Recording Bench::recordStartup(quint64* tripsBefore)
{
    // Optional, because a Recorder needs a session and there is none until the start-up hands over
    // its data module.
    std::optional<Recorder> recorder;
    oursStartup([&](TdmVnos& dm) { recorder.emplace(dm.DBISAMSession); });
    if (tripsBefore)
        *tripsBefore = trips();
    activate();
    Recording r = recorder->take();
    recorder.reset(); // before its session goes with the window
    return r;
}

void Bench::activate()
{
    if (!w.activate())
        die("the window did not become active");
    settle();
    checkShownNothing();
}

void Bench::stop()
{
    if (w.fm)
        w.fm->close();
    w.stop();
}

void Bench::baseStartup(Raw& r, const Recording& startup)
{
    r.connect(server.settings);
    const QString year = plainRead(basePrefs, "Leto"), dis = plainRead(basePrefs, "Panoga");
    // The year box leaves its design value, then the discipline box shows the remembered one.
    plainWrite(basePrefs, "Leto", year);
    // The values written are the ones just read, so the file keeps its content and each repeated
    // start-up begins from the same preferences.
    plainWrite(basePrefs, "Leto", year);
    plainWrite(basePrefs, "Panoga", dis);
    for (const char* key : {"Tekmovalec", "Spol", "Kategorija", "Slog"})
        plainRead(basePrefs, key);
    r.replay(startup);
}

// Holds what the session sends while action() runs. Statements that a later settle() might bring
// are not part of it.
Recording Bench::record(const std::function<void()>& action)
{
    Recorder recorder(w.dm->DBISAMSession);
    action();
    return recorder.take();
}

void Bench::checkShownNothing() const
{
    if (!box.shown.isEmpty())
        die("the window showed an error: " + box.shown.join(" | "));
}

void Bench::setYear(const QString& year)
{
    w.year()->setYearText(year);
    settle();
}

// Must choose as oursYear does: from 2014 Page Up leads to 2024, from 2024 Page Down leads to
// 2014. The year box has to stand on one of the two.
QString Bench::yearTarget() const
{
    return w.year()->yearText() == "2014" ? "2024" : "2014";
}

void Bench::oursYear()
{
    auto* year = w.year();
    QTest::keyClick(year, year->yearText() == "2014" ? Qt::Key_PageUp : Qt::Key_PageDown);
}

void Bench::baseYear(const QString& year, const Recording& r)
{
    plainWrite(basePrefs, "Leto", year);
    // The discipline is fixed at T, so the callers change the year while the window still has T
    // chosen.
    plainWrite(basePrefs, "Panoga", "T");
    raw.replay(r);
}

void Bench::oursDiscipline()
{
    auto* discipline = w.discipline();
    QTest::keyClick(discipline, discipline->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
}

void Bench::baseDiscipline(const QString& dis, const Recording& r)
{
    // Fixed as well: the callers put the window back to 2012 before they change the discipline.
    plainWrite(basePrefs, "Leto", "2012");
    plainWrite(basePrefs, "Panoga", dis);
    raw.replay(r);
}

void Bench::prepareCard(const QString& member)
{
    typeInto(w.card(), archerClub + member);
}

void Bench::oursCard()
{
    QTest::keyClick(w.card(), Qt::Key_Tab);
}

void Bench::prepareSave()
{
    // The score also serves as the mark of the saved row: listRowOf() and baseSave() find it by
    // 1999, so no other listed report may have that score.
    typeInto(w.find<QLineEdit>("meRezultat"), QString::number(savedScore));
    typeInto(w.find<QLineEdit>("meUvrstitev"), QString::number(savedPlace));
}

void Bench::oursSave()
{
    QTest::mouseClick(w.find<QPushButton>("btnZapisi"), Qt::LeftButton);
}

void Bench::keepSave(Recording r)
{
    // Moved into the member before the search, since requestId must point into the recording that
    // baseSave() replays.
    saved = std::move(r);
    requestId = &paramOf(saved, *names, "set_config", 1);
    // baseSave() reads the replay's result as the list, and findBaseEditRow() replays this last
    // statement alone, so it has to be the list's query.
    if (saved.empty() || names->of(saved.back().sql) != "qrySelWebData")
        die("the save did not end with the list's refresh");
}

void Bench::baseSave()
{
    requestId->text = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
    const auto r = raw.replay(saved);
    plainWrite(basePrefs, "Tekmovalec", archerClub + archerMember);
    plainWrite(basePrefs, "Spol", "M");
    plainWrite(basePrefs, "Kategorija", "C");
    plainWrite(basePrefs, "Slog", "A");
    const int score = PQfnumber(r.get(), "skuzad");
    // Cleared so that the id from an earlier save cannot pass for this one; 0 means not found.
    baseWebId = 0;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        if (atoi(PQgetvalue(r.get(), i, score)) == savedScore)
            baseWebId = atoll(PQgetvalue(r.get(), i, 0));
    if (!baseWebId)
        die("the baseline's saved row is not listed");
}

QPoint Bench::deleteButton()
{
    // The list must have its final rows and layout before the button is located. The point is in
    // viewport coordinates, as oursDelete() needs it, and is out of date once the list changes.
    settle();
    const int row = listRowOf(savedScore);
    if (row < 0)
        die("the saved row is not listed");
    const auto* model = w.list()->model();
    return w.list()->visualRect(model->index(row, model->columnCount() - 1)).center();
}

void Bench::oursDelete(QPoint at)
{
    QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, at);
}

void Bench::keepDelete(Recording r)
{
    deleted = std::move(r);
    deleteKey = &paramOf(deleted, *names, StatementNames::withdrawal, 0);
}

void Bench::baseDelete()
{
    // The key is rewritten for each deletion, because every baseSave() adds a row with a new id.
    deleteKey->text = keyObject(*deleteKey, baseWebId);
    raw.replay(deleted);
}

QWidget* Bench::prepareEdit()
{
    QTableView* list = w.list();
    focus(list);
    const QModelIndex cell = list->model()->index(0, w.dm->qrySelWebData.fieldIndex("SKUZAD"));
    list->setCurrentIndex(cell);
    const int score = cell.data(Qt::EditRole).toInt();
    list->edit(cell);
    auto* spin = qobject_cast<QSpinBox*>(QApplication::focusWidget());
    if (!spin)
        die("no editor opened in the list");
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Backspace);
    // An odd score goes up by one and an even one down, so 501 becomes 502 and the next edit makes
    // it 501 again. The value typed thus differs from the one shown, and the score does not drift
    // over many runs.
    QTest::keyClicks(spin, QString::number(score % 2 ? score + 1 : score - 1));
    return spin;
}

void Bench::oursEdit(QWidget* editor)
{
    QTest::keyClick(editor, Qt::Key_Return);
    // Sent to the list and not to the editor, which Return has finished with.
    QTest::keyClick(w.list(), Qt::Key_Down);
}

void Bench::findBaseEditRow()
{
    // The archer's later report: the window corrects the earlier one (the list's first row).
    const auto r = raw.replay({saved.back()});
    QDate latest;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const QDate d = QDate::fromString(PQgetvalue(r.get(), i, PQfnumber(r.get(), "koldod")), Qt::ISODate);
        // An invalid date lets the first row in. The comparison is strict, so of two rows with the
        // same date the first is kept.
        if (!latest.isValid() || d > latest) {
            latest = d;
            editId = atoll(PQgetvalue(r.get(), i, 0));
            editScore = atoi(PQgetvalue(r.get(), i, PQfnumber(r.get(), "skuzad")));
            editRow.clear();
            // libpq gives an empty string for a null value, so the null flag is kept beside the
            // text; baseEdit() needs it to send a JSON null.
            for (int c = 0; c < PQnfields(r.get()); ++c)
                editRow[QString::fromUtf8(PQfname(r.get(), c))] =
                    db::ParamValue{bool(PQgetisnull(r.get(), i, c)), QByteArray(PQgetvalue(r.get(), i, c)), 0};
        }
    }
}

void Bench::keepEdit(Recording r)
{
    corrected = std::move(r);
    // $1 the row's key, $2 the changed values, $3 every other shown column's value as the row showed it.
    if (corrected.size() != 1 || names->of(corrected[0].sql) != StatementNames::correction || corrected[0].params.size() != 3)
        die("the correction was not one call of the correction by key");
    const QJsonObject changes = QJsonDocument::fromJson(corrected[0].params[1].text).object();
    if (changes.keys() != QStringList{QStringLiteral("skuzad")})
        die("the correction changed more than the score");
    // Only the column names are kept. The values belong to the window's row, and the baseline
    // compares those of its own.
    editColumns = QJsonDocument::fromJson(corrected[0].params[2].text).object().keys();
    if (editColumns.isEmpty())
        die("the correction compared no shown values");
}

void Bench::baseEdit()
{
    // The same step as in prepareEdit(), so both sides make a change of the same kind.
    const int next = editScore % 2 ? editScore + 1 : editScore - 1;
    std::vector<db::ParamValue>& p = corrected[0].params;
    p[0].text = keyObject(p[0], editId);
    p[1].text = QJsonDocument(QJsonObject{{QStringLiteral("skuzad"), QString::number(next)}}).toJson(QJsonDocument::Compact);
    // The baseline's own row, as it stands now.
    editRow[QStringLiteral("skuzad")].text = QByteArray::number(editScore);
    QJsonObject shown;
    for (const QString& column : editColumns) {
        const auto found = editRow.find(column);
        if (found == editRow.end())
            die("the baseline's row lacks a column the correction compares");
        shown.insert(column, found->second.isNull ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(QString::fromUtf8(found->second.text)));
    }
    p[2].text = QJsonDocument(shown).toJson(QJsonDocument::Compact);
    const auto r = raw.replay(corrected);
    // The correction gives back one row when it took effect; any other count ends the run.
    if (PQntuples(r.get()) != 1)
        die("the baseline's correction reached no row");
    // Moved on only after the correction succeeded, since the next call sends this score as the
    // value it expects to find.
    editScore = next;
}

// Gives the first row with the score, or -1 when there is none, which the callers use to tell that
// a save or a deletion has gone through.
int Bench::listRowOf(int score) const
{
    const auto* model = w.list()->model();
    const int column = w.dm->qrySelWebData.fieldIndex("SKUZAD");
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, column).data(Qt::EditRole).toInt() == score)
            return r;
    return -1;
}

void Bench::focus(QWidget* widget)
{
    if (!WindowDriver::focus(widget))
        die(QStringLiteral("%1 did not take the focus").arg(widget->objectName()));
}

void Bench::typeInto(QLineEdit* edit, const QString& text)
{
    focus(edit);
    WindowDriver::typeInto(edit, text);
}
