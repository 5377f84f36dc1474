#pragma once

// The user's actions on one register, through the real window and by the baseline, shared by the
// measures of bench_actions: round trips, overhead and scale.
#include "bench/support/measure.h"
#include "bench/support/replay.h"
#include "bench/support/server.h"
#include "tests/support/recordingreporter.h"
#include "tests/support/windowdriver.h"

#include <QPoint>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// The benchmark's archer (card 00100001), the report it saves, and its choices at the start.
inline const QString archerClub = "001", archerMember = "00001", otherMember = "00002";
constexpr int savedScore = 1999, savedPlace = 9;
inline const QList<std::pair<QString, QString>> archerPrefs = {{"Leto", "2012"},     {"Panoga", "T"},
                                                               {"Tekmovalec", "00100001"}, {"Spol", "M"},
                                                               {"Kategorija", "C"}, {"Slog", "A"}};

// Names what the layer sent by its text: the data module's statements by their components, the
// layer's own by their form.
class StatementNames {
public:
    explicit StatementNames(const TdmVnos& dm); // once the window has listed the archer's reports
    QString of(const QString& text) const;
    QStringList of(const Recording& statements) const;
    // The live list's writes, through the data module's functions.
    static inline const QString correction = QStringLiteral("webresults_correct by key");
    static inline const QString withdrawal = QStringLiteral("webresults_withdraw by key");

private:
    std::vector<std::pair<QString, QString>> module_; // text, name
    std::vector<std::pair<QString, QString>> tables_; // table, component
};

// The window and the baseline side by side on one register. ours…: an action through the window,
// by key and mouse events; base…: the same work by the baseline, which replays what the window's
// session sent for that action (recorded once, outside any timing) and writes the same
// preference keys with plain file writes. The baseline's writes reach rows of its own: keep…
// takes a recorded write and finds the values that make it so.
struct Bench {
    Server& server;
    QString basePrefs;
    RecordingReporter box;
    WindowDriver w;
    Raw raw;
    std::optional<StatementNames> names;
    Recording saved, deleted, corrected;
    db::ParamValue* requestId = nullptr; // in saved: a new one per save, as the window makes
    db::ParamValue* deleteKey = nullptr; // in deleted: the baseline's own saved row
    qint64 baseWebId = 0;                // the baseline's own saved row
    qint64 editId = 0;                   // the row the baseline corrects
    int editScore = 0;
    std::map<QString, db::ParamValue> editRow; // its values by column, as the list read them
    QStringList editColumns; // the shown columns the correction compares

    Bench(Server& s, QString prefs) : server(s), basePrefs(std::move(prefs)) {}

    // Start-up: the data module, the window and its show handling, the list filled.
    void oursStartup(const std::function<void(TdmVnos&)>& made = {}) { w.start(server.ini, box, made); }
    // One start-up with the statements it sends recorded, activation included; tripsBefore
    // gets the round trips counted before the activation.
    Recording recordStartup(quint64* tripsBefore = nullptr);
    void activate();
    void stop();
    void baseStartup(Raw& r, const Recording& startup);

    quint64 trips() const { return w.dm->DBISAMSession.roundTrips(); }
    Recording record(const std::function<void()>& action);
    void checkShownNothing() const;
    void setYear(const QString& year); // as the program sets it (the change handling runs)

    // A year change: Page Up / Page Down in the year box, between two years with calendars.
    QString yearTarget() const;
    void oursYear();
    void baseYear(const QString& year, const Recording& r);
    // A discipline change: Down / Up in the discipline box, between T and D.
    void oursDiscipline();
    void baseDiscipline(const QString& dis, const Recording& r);
    // A card-code validation: the code typed, then Tab (timed) leaves the box.
    void prepareCard(const QString& member);
    void oursCard();
    void baseCard(const Recording& r) { raw.replay(r); }
    // A save: score and placement typed, then a click on "Zapiši" (timed).
    void prepareSave();
    void oursSave();
    void keepSave(Recording r);
    void baseSave();
    // A deletion: a click on the row's red button (timed).
    QPoint deleteButton();
    void oursDelete(QPoint at);
    void keepDelete(Recording r);
    void baseDelete();
    // An in-place edit: a score typed into the first row's cell, then Return and Down (timed),
    // which hand the value over and post the row.
    QWidget* prepareEdit();
    void oursEdit(QWidget* editor);
    void findBaseEditRow(); // after a save was kept
    void keepEdit(Recording r);
    void baseEdit();

    int listRowOf(int score) const;
    void focus(QWidget* widget);
    void typeInto(QLineEdit* edit, const QString& text);
};

struct Timed {
    QString action;
    Series ours, base;
    int calendarRows = 0, listRows = 0; // what the window showed after the action
};

struct Timings {
    std::vector<Timed> actions;
    int iterations = 0, startups = 0;
};

inline QString ms(double us)
{
    return QString::number(us / 1000.0, 'f', us < 10000 ? 2 : 1);
}

// Each action once, its statements and round trips: prints the first table and gives the texts
// the layer sent, by name.
std::map<QString, QString> sectionCounts(Server& server, const QString& basePrefs);
// Each action timed through the window and by the baseline.
Timings timeActions(Server& server, const QString& basePrefs, int iterations);
void sectionOverhead(const Timings& t);
void sectionScale(const Timings& small, const Timings& large);
void sectionPlans(Server& large, const std::map<QString, QString>& sent);
// Each action straight on loopback and through a relay that delays every byte, runs times each.
void sectionSlowLink(Server& server, const QString& basePrefs, int runs);
