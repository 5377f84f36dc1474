/*
 * Turns the entry's actions into reads and writes on the data module's queries. A Read, which is a
 * kind with its values, is bound to the query for that kind, may be sent ahead in a batch, and is
 * later executed with the handle the batch gave. Lookups keep the archer's and club's names here,
 * while the chosen discipline, competition, category and bow style stay the current rows of the
 * datasets. A report is therefore gathered from those rows, checked by validate and then stored by
 * save, and its validity depends on the lookups having run first. Deletes find their rows by key
 * in the open list.
 */
#include "data/reportentry.h"

#include "data/dtmVnos.h"
#include "data/reportrules.h"
#include "platform/db/error.h"

namespace {

// Makes an SQL text literal for a filter: quotes inside are doubled first, then the outer pair is
// added, so a'b becomes 'a''b' and cannot end the literal early.
QString quoted(const QString& text)
{
    QString doubled = text;
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}

} // namespace

ReportEntry::ReportEntry(TdmVnos& dm) : dm(dm) {}

ReportEntry::Read ReportEntry::calendar(const QString& year, const QString& discipline)
{
    return {Kind::Calendar, {year, discipline}};
}

// The two values come from the card by position: 01200345 gives club 012 and member 00345. A
// partial code gives shorter or empty values.
ReportEntry::Read ReportEntry::member(const CardCode& card)
{
    return {Kind::Member, {card.club(), card.member()}};
}

ReportEntry::Read ReportEntry::club(const CardCode& card)
{
    return {Kind::Club, {card.club()}};
}

// The values stand in the order in which bind names this kind's parameters; the two lists are
// paired by index, so they must change together.
ReportEntry::Read ReportEntry::list(const Listing& listing)
{
    return {Kind::List, {listing.year, listing.discipline, listing.card.club(), listing.card.member()}};
}

// One query serves each kind, so two reads of the same kind share its parameters and its rows. A
// new kind needs a case here, or it would fall through to the list's query, and an entry in bind's
// names as well.
db::Query& ReportEntry::query(Kind kind) const
{
    switch (kind) {
    case Kind::Disciplines:
        return dm.qryPanoge;
    case Kind::Calendar:
        return dm.qryKoledar;
    case Kind::Member:
        return dm.qryClani;
    case Kind::Club:
        return dm.qryKlubi;
    case Kind::List:
        break;
    }
    return dm.qrySelWebData;
}

// Reuses the binding only if three things hold: the same values were bound last, the request kept
// then has its SQL, and the query still gives that very request. The last test notices parameters
// set from outside this class.
db::Query& ReportEntry::bind(const Read& read)
{
    db::Query& q = query(read.kind);
    // Bound by this class to these values, and nothing has set them otherwise since.
    if (const auto it = bound_.find(read.kind); it != bound_.end() && it->second.read == read &&
                                                  !it->second.request.sql.isEmpty() && q.request() == it->second.request)
        return q;
    static const std::map<Kind, QStringList> names{
        {Kind::Disciplines, {}},
        {Kind::Calendar, {QStringLiteral("LET"), QStringLiteral("DIS")}},
        {Kind::Member, {QStringLiteral("KLUB"), QStringLiteral("CLAN")}},
        {Kind::Club, {QStringLiteral("KLUB")}},
        {Kind::List, {QStringLiteral("Let"), QStringLiteral("Dis"), QStringLiteral("Klu"), QStringLiteral("Cla")}},
    };
    const QStringList& params = names.at(read.kind);
    for (qsizetype i = 0; i < params.size(); ++i)
        q.setParamText(params[i], read.values[i]);
    // Kept after the parameters are set, so that the next call compares with what the query really
    // gives for these values.
    bound_[read.kind] = {read, q.request()};
    return q;
}

db::Request ReportEntry::request(const Read& read)
{
    return bind(read).request();
}

// The handles are used by position: callers index them in the order of their reads. Each request
// is taken right after its own binding, so two reads of one kind can go in the same batch with
// different values.
std::vector<db::Ahead> ReportEntry::sendAhead(const std::vector<Read>& reads)
{
    std::vector<db::Request> requests;
    for (const Read& read : reads)
        requests.push_back(request(read));
    return dm.DBISAMSession.sendAhead(requests);
}

// The old rows are closed before the new values are bound, so a read that fails does not leave the
// previous selection's rows open. Binding again here matters when a later read of the same kind
// has been bound since this one was sent.
db::Query& ReportEntry::run(const Read& read, const db::Ahead& ahead)
{
    db::Query& q = query(read.kind);
    q.close();
    bind(read);
    q.execute(ahead);
    return q;
}

ReportEntry::Listing ReportEntry::listing(const QString& year, const CardCode& card) const
{
    return {year, dm.qryPanoge.fieldText(QStringLiteral("LpaSif")), card};
}

// Gives eight places: 0 and 1 for the year's calendar and list, 2 for the disciplines, 3 and 4 for
// the discipline's calendar and list, 5 for the member, 6 for the club and 7 for the archer's
// list. showAheadOf takes them apart by these numbers, so both must change together.
std::vector<db::Request> ReportEntry::readsAtShow(const QString& year, const QString& discipline,
                                                  const CardCode& card, bool yearChanges)
{
    const CardCode none{QString()};
    std::vector<db::Request> reads;
    // Setting the year box runs the year's change handling, before the disciplines are read.
    if (yearChanges) {
        reads.push_back(request(calendar(year, discipline)));
        // No discipline row has been read at this step, so the list is asked for with an empty
        // discipline.
        reads.push_back(request(list({year, QString(), none})));
    } else {
        // Two empty requests hold places 0 and 1, which keeps the disciplines at place 2.
        reads.resize(2);
    }
    reads.push_back(request({Kind::Disciplines, {}}));
    reads.push_back(request(calendar(year, discipline)));
    reads.push_back(request(list({year, discipline, none})));
    reads.push_back(request(member(card)));
    reads.push_back(request(club(card)));
    reads.push_back(request(list({year, discipline, card})));
    return reads;
}

// Any other number of handles, such as none when nothing was sent at start-up, gives empty handles
// throughout, and each step then makes its read on its own.
ReportEntry::ShowAhead ReportEntry::showAheadOf(const std::vector<db::Ahead>& start)
{
    // In readsAtShow's places.
    if (start.size() != 8)
        return {};
    return {{start[0], start[1]}, start[2], {start[3], start[4]}, start[5], start[6], start[7]};
}

ReportEntry::SelectionAhead ReportEntry::sendAheadSelection(const QString& year, const QString& discipline,
                                                            const Listing& after, const SelectionAhead& given)
{
    // The handles go in the same order as the requests, calendar then list; the session fills in
    // the empty ones and leaves those already given.
    std::vector<db::Ahead> handles{given.calendar, given.list};
    dm.DBISAMSession.sendAhead({request(calendar(year, discipline)), request(list(after))}, handles);
    return {handles[0], handles[1]};
}

void ReportEntry::readCalendar(const QString& year, const QString& discipline, const db::Ahead& ahead)
{
    run(calendar(year, discipline), ahead);
}

void ReportEntry::readList(const Listing& listing, const db::Ahead& ahead)
{
    run(list(listing), ahead);
}

// The code is compared before the end is tested, so a match stops the walk on its row. With codes
// A, B and C, wanting B stops at the second row, while wanting X runs to the end and gives C. The
// caller must use the code returned, since it can differ from the one wanted.
QString ReportEntry::readDisciplines(const QString& wanted, const db::Ahead& ahead)
{
    db::Query& panoge = run({Kind::Disciplines, {}}, ahead);
    panoge.first();
    for (;;) {
        if (panoge.fieldText(QStringLiteral("LpaSif")) == wanted)
            break;
        if (panoge.eof())
            break;
        panoge.next();
    }
    return panoge.fieldText(QStringLiteral("LpaSif"));
}

ReportEntry::DisciplineAhead ReportEntry::sendAheadDiscipline(const QString& year, const QString& discipline,
                                                              const CardCode& rememberedCard)
{
    // Both lists use the same query, which stays bound to the remembered card afterwards; reading
    // the first list binds it back to the empty card.
    const std::vector<db::Ahead> ahead = sendAhead({calendar(year, discipline), list({year, discipline, CardCode(QString())}),
                                                    list({year, discipline, rememberedCard})});
    return {{ahead[0], ahead[1]}, ahead[2]};
}

QString ReportEntry::LookupMemberName(const CardCode& card, const db::Ahead& ahead)
{
    const db::Query& clani = run(member(card), ahead);
    // Two rows for one card are no archer either.
    return clani.recordCount() == 1 ? clani.fieldText(QStringLiteral("PriimekIme")) : QString();
}

QString ReportEntry::LookupClubName(const CardCode& card, const db::Ahead& ahead)
{
    const db::Query& klubi = run(club(card), ahead);
    return klubi.recordCount() == 1 ? klubi.fieldText(QStringLiteral("KluNaz")) : QString();
}

// The member is looked up first, and an unknown one ends the search with only the archer's name
// emptied. Since validate refuses an empty archer or club name, neither unsuccessful outcome can
// be saved.
ReportEntry::ArcherFound ReportEntry::lookUpArcher(const CardCode& card, const Listing& after)
{
    // The list is read with them; it goes unused when the member or the club is not found.
    const std::vector<db::Ahead> ahead = sendAhead({member(card), club(card), list(after)});
    // A lookup that fails leaves its name empty, never the previous archer's.
    const auto lookUp = [](QString& name, const std::function<QString()>& read) {
        try {
            name = read();
        } catch (...) {
            name.clear();
            throw;
        }
    };
    lookUp(archerName_, [&] { return LookupMemberName(card, ahead[0]); });
    // The club found before stays shown with an unknown member.
    if (archerName_.isEmpty())
        return {Found::NoMember, {}};
    lookUp(clubName_, [&] { return LookupClubName(card, ahead[1]); });
    if (clubName_.isEmpty())
        return {Found::NoClub, {}};
    // A save that never enters the category box must still store a category of the archer's sex.
    narrowCategories();
    return {Found::Archer, ahead[2]};
}

// Unlike lookUpArcher, this looks up the club even when the member is unknown, and narrows the
// categories on the member alone.
void ReportEntry::restoreArcher(const CardCode& card, const db::Ahead& memberAhead, const db::Ahead& clubAhead)
{
    archerName_ = LookupMemberName(card, memberAhead);
    clubName_ = LookupClubName(card, clubAhead);
    // A remembered category of a woman is found only under her sex's filter.
    if (!archerName_.isEmpty())
        narrowCategories();
}

void ReportEntry::chooseCategory(const QString& sex, const QString& code)
{
    // The key values follow the table's primary key, katsif then katspo, so the code comes before
    // the sex.
    dm.tblKat.findKey({code, sex});
}

void ReportEntry::chooseBowStyle(const QString& code)
{
    dm.tblSlg.findKey({code});
}

// Replaces the filter text the data module set at creation; filtering itself was switched on
// there. The sex comes from the member query's current row, so the lookup must come first. A
// closed query gives KatSpo='', which no category with a sex passes.
void ReportEntry::narrowCategories()
{
    const QString sex = dm.qryClani.isOpen() ? dm.qryClani.fieldText(QStringLiteral("ClaSpo")) : QString();
    dm.tblKat.setFilter(QStringLiteral("KatSpo=") + quoted(sex));
}

// Must be called while the datasets still stand on the user's choices, as nothing but the names,
// the card and the numbers comes from elsewhere. The pending id is copied in so that the report
// carries the save still to be settled.
Report ReportEntry::report(const QString& year, const CardCode& card, std::optional<int> score,
                           std::optional<int> placement) const
{
    Report r;
    r.competition = {year,
                     dm.qryPanoge.fieldText(QStringLiteral("LpaSif")),
                     dm.qryKoledar.fieldText(QStringLiteral("KolTip")),
                     dm.qryKoledar.fieldDate(QStringLiteral("KolDOd")),
                     dm.qryKoledar.fieldText(QStringLiteral("KOLKRA")),
                     dm.qryKoledar.fieldText(QStringLiteral("KOLNAZ"))};
    r.card = card;
    r.archerName = archerName_;
    r.clubName = clubName_;
    r.category = {dm.tblKat.fieldText(QStringLiteral("KatSpo")), dm.tblKat.fieldText(QStringLiteral("KatSif")),
                  dm.tblKat.fieldText(QStringLiteral("KatNaz"))};
    r.bowStyle = {dm.tblSlg.fieldText(QStringLiteral("LslSif")), dm.tblSlg.fieldText(QStringLiteral("LslNaz"))};
    r.score = score;
    r.placement = placement;
    r.requestId = dm.qryAppWebData.pendingRequest();
    return r;
}

// The order counts for more than the messages: the score is dereferenced only after the check that
// it is there. Scores from 1 to 2160 pass, so 0 and 2161 are refused. The empty Refusal at the end
// means the entry may be saved.
ReportEntry::Refusal ReportEntry::validate(const Report& r)
{
    if (r.archerName.isEmpty() || r.clubName.isEmpty())
        return {QStringLiteral("Vnesi šifro tekmovalca iz izkaznice"), Control::CardCode};
    if (!r.score)
        return {QStringLiteral("Vnesi rezultat"), Control::None};
    if (!r.placement)
        return {QStringLiteral("Vnesi uvrstitev"), Control::None};
    if (*r.score < report::minScore || *r.score > report::maxScore)
        return {QStringLiteral("Napačen rezultat"), Control::Score};
    // Both are required by the server: without them the save would end in its raw message.
    if (r.category.code.isEmpty())
        return {QStringLiteral("Manjka kategorija"), Control::Category};
    if (r.bowStyle.code.isEmpty())
        return {QStringLiteral("Manjka slog"), Control::BowStyle};
    return {};
}

// Expects a report that validate has passed. A missing score or placement would go as 0, which is
// below both minimums.
ReportEntry::Saved ReportEntry::save(Report& r, const Listing& after)
{
    auto& q = dm.qryAppWebData;
    q.setParamText(QStringLiteral("LET"), r.competition.year);
    q.setParamText(QStringLiteral("DIS"), r.competition.discipline);
    q.setParamText(QStringLiteral("KLU"), r.card.club());
    q.setParamText(QStringLiteral("CLA"), r.card.member());
    q.setParamText(QStringLiteral("TIP"), r.competition.type);
    // Sex and code travel joined as one value: sex M with code A is stored as MA.
    q.setParamText(QStringLiteral("KAT"), r.category.key());
    q.setParamText(QStringLiteral("LSL"), r.bowStyle.code);
    q.setParamDate(QStringLiteral("TEKDOD"), r.competition.firstDay);
    q.setParamText(QStringLiteral("TEKKRA"), r.competition.place);
    q.setParamText(QStringLiteral("TEKNAZ"), r.competition.name);
    q.setParamText(QStringLiteral("KLUNAZ"), r.clubName);
    q.setParamText(QStringLiteral("CLAIME"), r.archerName);
    q.setParamText(QStringLiteral("KATNAZ"), r.category.name);
    q.setParamText(QStringLiteral("LSLNAZ"), r.bowStyle.name);
    q.setParamInteger(QStringLiteral("SKUZAD"), r.score.value_or(0));
    q.setParamInteger(QStringLiteral("REZUVR"), r.placement.value_or(0));
    q.close();
    std::vector<db::Ahead> ahead;
    try {
        // The list's re-read goes with the insert, used only once it is stored.
        ahead = q.execute(std::vector<db::Request>{request(list(after))});
    } catch (...) {
        // Taken from the query after the failure, whatever was thrown, so that the caller can keep
        // the id and settle that save before trying another.
        r.requestId = q.pendingRequest();
        throw;
    }
    r.requestId.clear();
    // Without a handle for the list, an empty one is given, and the list is then read on its own.
    return {q.storedBefore(), ahead.empty() ? db::Ahead() : ahead[0]};
}

QString ReportEntry::pendingRequest() const
{
    return dm.qryAppWebData.pendingRequest();
}

// The id lives in the insert query and not in this class; this hands back one that the caller has
// kept.
void ReportEntry::setPendingRequest(const QString& id)
{
    dm.qryAppWebData.setPendingRequest(id);
}

db::Query::Settled ReportEntry::settlePending()
{
    return dm.qryAppWebData.settlePending();
}

// Looks only at the rows the list holds now, without moving the current row or asking the server.
void ReportEntry::requireListed(const QVariantList& key) const
{
    if (dm.qrySelWebData.rowWithKey(key) < 0)
        throw db::Error(db::Error::Statement, QStringLiteral("The report is no longer listed; nothing was deleted"));
}

db::Ahead ReportEntry::deleteReport(const QVariantList& key, const std::optional<Selection>& calendarAfter)
{
    // Checked before anything moves: a missing key gives a negative row, which must not become the
    // current one.
    requireListed(key);
    auto& q = dm.qrySelWebData;
    q.setCurrentRow(q.rowWithKey(key));
    std::vector<db::Request> after;
    if (calendarAfter)
        after.push_back(request(calendar(calendarAfter->year, calendarAfter->discipline)));
    const std::vector<db::Ahead> ahead = q.deleteCurrent(after);
    return ahead.empty() ? db::Ahead() : ahead[0];
}

// Rows are found by key on each pass, because a delete can shift the row numbers of those that
// remain.
ReportEntry::Deleted ReportEntry::deleteReports(const std::vector<QVariantList>& keys)
{
    auto& q = dm.qrySelWebData;
    Deleted deleted;
    for (const QVariantList& key : keys) {
        const int row = q.rowWithKey(key);
        if (row < 0) {
            ++deleted.gone;
            continue;
        }
        q.setCurrentRow(row);
        // Put together before the delete, while the row is still current, so that a refusal can
        // name the report.
        const QString report = q.fieldText(QStringLiteral("KOLDOD")) + u' ' + q.fieldText(QStringLiteral("RTENAZ")) +
                               QStringLiteral(", Rez ") + q.fieldText(QStringLiteral("SKUZAD")) +
                               QStringLiteral(", Uvr ") + q.fieldText(QStringLiteral("REZUVR"));
        try {
            q.deleteCurrent();
        } catch (const db::Error& e) {
            if (e.code() == db::Error::RecordChanged)
                deleted.refused << QStringLiteral("%1 (changed or deleted by another user)").arg(report);
            else if (e.code() == db::Error::RecordLocked)
                deleted.refused << QStringLiteral("%1 (being changed by another user right now; try again)").arg(report);
            else
                throw;
        }
    }
    return deleted;
}

bool ReportEntry::isCorrecting() const
{
    return dm.qrySelWebData.isEditing();
}

// Does nothing when no correction is open, so it can be called without asking first.
void ReportEntry::postCorrection()
{
    if (dm.qrySelWebData.isEditing())
        dm.qrySelWebData.post();
}

void ReportEntry::cancelCorrection()
{
    dm.qrySelWebData.cancel();
}
