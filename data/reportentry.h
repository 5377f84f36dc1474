#pragma once

// The report entry without its window: finding the archer, checking, saving, deleting, correcting.

#include "data/cardcode.h"
#include "data/report.h"
#include "platform/db/query.h"

#include <QVariantList>

#include <map>
#include <optional>
#include <vector>

class TdmVnos;

// The window reads its controls, calls one of these and shows what it gives; the choices stay
// in the data module's datasets, whose current rows only their controls and this class move.
// Each action's reads are declared here once: bound to their values, sent ahead together, and
// then executed by the action's steps with their handles, without being bound again.
class ReportEntry {
public:
    explicit ReportEntry(TdmVnos& dm);

    // Where a refused entry sends the user.
    enum class Control { None, CardCode, Score, Category, BowStyle };
    struct Refusal {
        QString message; // empty: the entry may be saved
        Control focus = Control::None;
    };

    // The archer's unconfirmed reports of a year and discipline.
    struct Listing {
        QString year;
        QString discipline;
        CardCode card{QString()};
    };
    // In the discipline chosen now.
    Listing listing(const QString& year, const CardCode& card) const;

    // Each read below takes the handle its read was sent ahead with, if it was (empty: it goes
    // on its own); the actions that send reads ahead give their handles.

    // The handles of a year or discipline change's reads.
    struct SelectionAhead {
        db::Ahead calendar;
        db::Ahead list;
    };
    // The handles of the first showing's reads, each for the step that makes it.
    struct ShowAhead {
        SelectionAhead year; // setting the remembered year
        db::Ahead disciplines;
        SelectionAhead discipline; // setting the remembered discipline
        db::Ahead member;
        db::Ahead club;
        db::Ahead list; // the archer's list at the end
    };
    // The reads the window's first showing makes, from the choices the preferences file holds:
    // yearChanges when setting the remembered year in the year box runs the year's handling.
    // Always in the same places, an empty read where the showing makes none; showAheadOf gives
    // their handles back by step.
    std::vector<db::Request> readsAtShow(const QString& year, const QString& discipline, const CardCode& card,
                                         bool yearChanges);
    static ShowAhead showAheadOf(const std::vector<db::Ahead>& start);

    // A year or a discipline changed: the calendar and the list are read again. Those that
    // given holds (the first showing's, sent at start-up) are not sent again.
    SelectionAhead sendAheadSelection(const QString& year, const QString& discipline, const Listing& list,
                                      const SelectionAhead& given = {});
    void readCalendar(const QString& year, const QString& discipline, const db::Ahead& ahead = {});
    void readList(const Listing& list, const db::Ahead& ahead = {});
    // Reads the disciplines and makes the wanted one current, else the last; gives the code of
    // the current one.
    QString readDisciplines(const QString& wanted, const db::Ahead& ahead = {});
    // The discipline shown is not the one start-up read for: the calendar and the lists (before
    // and after the remembered card code is looked up) of the one shown; gives the handles of
    // the discipline's change handling and of the list at the end.
    struct DisciplineAhead {
        SelectionAhead discipline;
        db::Ahead list;
    };
    DisciplineAhead sendAheadDiscipline(const QString& year, const QString& discipline, const CardCode& rememberedCard);

    // The card code's lookups, stopping at the first that finds nothing; the list is read ahead
    // with them. A found archer narrows the categories to the archer's sex.
    enum class Found { Archer, NoMember, NoClub };
    struct ArcherFound {
        Found found;
        db::Ahead list; // for the list's read that follows a found archer
    };
    ArcherFound lookUpArcher(const CardCode& card, const Listing& after);
    // Both lookups for a remembered card code.
    void restoreArcher(const CardCode& card, const db::Ahead& memberAhead = {}, const db::Ahead& clubAhead = {});
    void chooseCategory(const QString& sex, const QString& code);
    void chooseBowStyle(const QString& code);
    const QString& archerName() const { return archerName_; }
    const QString& clubName() const { return clubName_; }
    // The categories of the last found archer's sex; none when the last lookup found nobody.
    void narrowCategories();

    // The report the entry holds now: the competition, category and bow style from the current
    // rows of the calendar, discipline, category and bow-style datasets.
    Report report(const QString& year, const CardCode& card, std::optional<int> score,
                  std::optional<int> placement) const;
    // The first check the report fails, in the order the user is told them.
    static Refusal validate(const Report& report);
    // Stores the report once, however often its reply is lost; the list's read goes with it.
    // On failure report.requestId holds the id of a save whose outcome is unknown.
    struct Saved {
        bool storedBefore = false; // an earlier attempt of it was found stored: nothing was sent
        db::Ahead list;
    };
    Saved save(Report& report, const Listing& after);
    QString pendingRequest() const;
    void setPendingRequest(const QString& id);
    db::Query::Settled settlePending();

    // Throws when the list no longer shows the report with that key.
    void requireListed(const QVariantList& key) const;
    // Deletes the listed report with that key; the calendar's read of that year and discipline,
    // when given, goes with the delete.
    struct Selection {
        QString year;
        QString discipline;
    };
    // Gives the calendar read's handle.
    db::Ahead deleteReport(const QVariantList& key, const std::optional<Selection>& calendarAfter = std::nullopt);
    // Each is tried; a report another user changed or is changing stays, and is named.
    struct Deleted {
        int gone = 0;        // no longer listed
        QStringList refused; // what was refused, and why
    };
    Deleted deleteReports(const std::vector<QVariantList>& keys);

    // A correction of a listed report in place: written when posted, dropped when cancelled.
    bool isCorrecting() const;
    void postCorrection();
    void cancelCorrection();

private:
    enum class Kind { Disciplines, Calendar, Member, Club, List };
    struct Read {
        Kind kind;
        QStringList values;
        bool operator==(const Read&) const = default;
    };
    static Read calendar(const QString& year, const QString& discipline);
    static Read member(const CardCode& card);
    static Read club(const CardCode& card);
    static Read list(const Listing& listing);

    db::Query& query(Kind kind) const;
    // The read's query with its parameters set to the read's values, unless they are already.
    db::Query& bind(const Read& read);
    db::Request request(const Read& read);
    std::vector<db::Ahead> sendAhead(const std::vector<Read>& reads);
    db::Query& run(const Read& read, const db::Ahead& ahead);
    QString LookupMemberName(const CardCode& card, const db::Ahead& ahead);
    QString LookupClubName(const CardCode& card, const db::Ahead& ahead);

    TdmVnos& dm;
    struct Bound {
        Read read;
        db::Request request; // as the query gave it just after binding
    };
    std::map<Kind, Bound> bound_;
    QString archerName_;
    QString clubName_;
};
