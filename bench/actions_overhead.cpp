// Measure 2: each action timed through the window and by the baseline, and the table of the two.
#include "bench/actions.h"

#include "bench/support/plainprefs.h"

#include <QLabel>
#include <QLineEdit>

#include <cstdio>

// Times user actions through the window and by the baseline, one right after the other in the same
// run, and prints the medians with their ratio. Start-up is timed on a new window and a new
// connection per pass; after that one window and one raw connection serve the remaining actions.
// The first run of each variant is recorded instead of timed and supplies the statements that the
// baseline replays. The blocks depend on their order: each leaves the year, discipline and card as
// the next one needs them, and the edit builds on the save kept before it.
Timings timeActions(Server& server, const QString& basePrefs, int iterations)
{
    // The first three timed passes of an action are run and then dropped. sectionOverhead() prints
    // this 3 and the 40 s limit as fixed text, so a change here needs one there.
    constexpr int warmUp = 3;
    // A bound on each action's loop, whatever the iteration count.
    constexpr qint64 budgetMs = 40000;
    Timings out;
    out.iterations = iterations;
    // A fifth of the iterations, within 5 to 40: 100 iterations give 20 start-ups, 10 give 5 and
    // 1000 give 40.
    out.startups = std::clamp(iterations / 5, 5, 40);
    // The window and the baseline keep separate preference files, and both must begin with the
    // same choices.
    writePrefs(archerPrefs);
    plainReset(basePrefs, archerPrefs);
    Bench b(server, basePrefs);
    const auto shown = [&](Timed& t) {
        t.calendarRows = b.w.dm->qryKoledar.recordCount();
        t.listRows = b.w.dm->qrySelWebData.recordCount();
    };

    {
        Timed t{"start-up to a filled window", {}, {}};
        const Recording startup = b.recordStartup();
        b.stop();
        settle();
        for (int i = 0; i < out.startups + warmUp; ++i) {
            const Sample s = measure([&] { b.oursStartup(); });
            // The counts are read on the last pass, while the window and its data module still
            // exist; b.stop() follows.
            if (i + 1 == out.startups + warmUp)
                shown(t);
            b.activate();
            b.stop();
            settle();
            // A new connection for each pass, as the window makes one at its start. It is closed
            // at the end of the pass, outside the measured span.
            Raw r;
            const Sample base = measure([&] { b.baseStartup(r, startup); });
            if (i >= warmUp) {
                t.ours.add(s);
                t.base.add(base);
            }
        }
        out.actions.push_back(std::move(t));
    }

    // This window stays open for all the actions below, until the final b.stop().
    b.oursStartup();
    b.activate();
    b.names.emplace(*b.w.dm);
    b.raw.connect(server.settings);

    // prepare gives the action's variant (its target); the first action of each variant is
    // recorded, outside the timing, and keep sees its recording.
    const auto loop = [&](const QString& name, const std::function<QString()>& prepare,
                          const std::function<void()>& ours, const std::function<void()>& check,
                          const std::function<void(const Recording&)>& keep,
                          const std::function<void(const Recording&)>& base) {
        Timed t{name, {}, {}};
        // One recording per variant, because a change to 2024 and one to 2014 send different
        // values. A prepare that gives an empty string has a single recording.
        std::map<QString, Recording> recorded;
        QElapsedTimer budget;
        budget.start();
        // The counter moves only at the end of a timed pass. With 10 iterations and two variants
        // the loop makes 15 passes: 2 recorded, 3 for warm-up and 10 kept. The time limit can end
        // it sooner, with fewer samples.
        for (int i = 0; i < iterations + warmUp && budget.elapsed() < budgetMs;) {
            const QString variant = prepare();
            settle();
            auto found = recorded.find(variant);
            if (found == recorded.end()) {
                found = recorded.emplace(variant, b.record(ours)).first;
                b.checkShownNothing();
                check();
                if (keep)
                    keep(found->second);
                settle();
                // The baseline runs on a recording pass too, so that its rows and preferences stay
                // in step with the window's.
                base(found->second);
                continue;
            }
            const Sample s = measure(ours);
            b.checkShownNothing();
            check();
            shown(t);
            // Work that the window has put off runs here, so that it does not fall into the
            // baseline's time.
            settle();
            const Sample bs = measure([&] { base(found->second); });
            if (i >= warmUp) {
                t.ours.add(s);
                t.base.add(bs);
            }
            ++i;
        }
        out.actions.push_back(std::move(t));
    };

    // The loop steps between 2014 and 2024, and a page key pressed at 2012 would reach neither.
    b.setYear("2014");
    {
        // Set by prepare and read afterwards by the check and the baseline, so it has to outlive
        // the single calls.
        QString target;
        loop(
            "a year change", [&] { return target = b.yearTarget(); }, [&] { b.oursYear(); },
            [&] {
                if (b.w.year()->yearText() != target)
                    die("the year did not change");
            },
            {}, [&](const Recording& r) { b.baseYear(target, r); });
    }
    // Back to the archer's year, which baseDiscipline() also writes.
    b.setYear("2012");

    auto* discipline = b.w.discipline();
    {
        QString target;
        loop(
            "a discipline change", [&] { return target = discipline->currentIndex() == 0 ? "D" : "T"; },
            [&] { b.oursDiscipline(); },
            [&] {
                if (b.w.dm->qryPanoge.fieldText("LpaSif") != target)
                    die("the discipline did not change");
            },
            {}, [&](const Recording& r) { b.baseDiscipline(target, r); });
    }
    // The loop can end on either discipline, and the actions that follow need the first one, T.
    if (discipline->currentIndex() != 0)
        QTest::keyClick(discipline, Qt::Key_Up);
    settle();

    {
        int n = 0;
        QString member;
        loop(
            "a card-code validation",
            [&] {
                // The two members take turns, beginning with the other one, so each code differs
                // from the one validated before it, the archer's at the start included.
                member = n++ % 2 ? archerMember : otherMember;
                b.prepareCard(member);
                return member;
            },
            [&] { b.oursCard(); },
            [&] {
                if (b.w.label("lblDBPriimekIme").isEmpty())
                    die("the card code found no archer");
            },
            {}, [&](const Recording& r) { b.baseCard(r); });
        // The save that follows is the archer's, so a loop that ended on the other member is put
        // right here.
        if (member != archerMember) {
            b.prepareCard(archerMember);
            b.oursCard();
        }
        settle();
    }

    // Each save is followed by the deletion of the row it added, so the list keeps its size.
    {
        // Save and deletion share a loop of their own, since the deletion needs the row that the
        // save before it has added.
        Timed save{"a save", {}, {}}, del{"a row delete", {}, {}};
        const auto saveDone = [&] {
            b.checkShownNothing();
            // A finished save has emptied the score box and put the new row in the list; both are
            // required.
            if (!b.w.find<QLineEdit>("meRezultat")->text().isEmpty() || b.listRowOf(savedScore) < 0)
                die("the save did not complete");
        };
        const auto deleteDone = [&] {
            b.checkShownNothing();
            if (b.listRowOf(savedScore) >= 0)
                die("the row was not deleted");
        };
        bool recorded = false;
        QElapsedTimer budget;
        budget.start();
        for (int i = 0; i < iterations + warmUp && budget.elapsed() < budgetMs;) {
            b.prepareSave();
            settle();
            if (!recorded) {
                b.keepSave(b.record([&] { b.oursSave(); }));
                saveDone();
                const QPoint at = b.deleteButton();
                b.keepDelete(b.record([&] { b.oursDelete(at); }));
                deleteDone();
                settle();
                // Runs only after the window has deleted its own row. Both rows have the score
                // 1999, and baseSave() looks for its row by that score.
                b.baseSave();
                b.baseDelete();
                recorded = true;
                continue;
            }
            const Sample s = measure([&] { b.oursSave(); });
            saveDone();
            shown(save);
            // The button is located between the two measured spans, so the search counts towards
            // neither action.
            const QPoint at = b.deleteButton();
            const Sample d = measure([&] { b.oursDelete(at); });
            deleteDone();
            shown(del);
            settle();
            const Sample bs = measure([&] { b.baseSave(); });
            const Sample bd = measure([&] { b.baseDelete(); });
            if (i >= warmUp) {
                save.ours.add(s);
                save.base.add(bs);
                del.ours.add(d);
                del.base.add(bd);
            }
            ++i;
        }
        out.actions.push_back(std::move(save));
        out.actions.push_back(std::move(del));
    }

    b.findBaseEditRow();
    {
        QWidget* editor = nullptr;
        quint64 before = 0;
        loop(
            "an in-place edit",
            [&] {
                editor = b.prepareEdit();
                // Read after the editor is open, so that only the trips of Return and Down are
                // counted.
                before = b.trips();
                return QString();
            },
            [&] { b.oursEdit(editor); },
            [&] {
                // Exactly one more trip is expected: none would mean that nothing was posted, and
                // two that something else was sent as well.
                if (b.trips() != before + 1)
                    die("the correction was not posted");
            },
            [&](const Recording& r) { b.keepEdit(r); }, [&](const Recording&) { b.baseEdit(); });
    }
    b.stop();
    return out;
}

void sectionOverhead(const Timings& t)
{
    std::printf("## Client overhead: the window against raw libpq\n\n");
    std::printf("Each action driven through the real main window (`QT_QPA_PLATFORM=offscreen`, QTest key and mouse "
                "events), timed from the input event until the event's handling returns, which is when the "
                "window's datasets, models and controls hold the new state; painting and the layout work Qt "
                "defers to the event loop are excluded (the loop runs between the timed parts). The baseline, in "
                "the same process, against the same server in the same run, sends the same statements with the "
                "same values by `PQexecParams` on its own connection (those the layer sent for the action, "
                "recorded once outside the timing; the save as the same pipelined transaction with a request id "
                "of its own, the deletion and the correction on rows of its own; start-up with a new connection "
                "of the same libpq options), reads every cell, and reads and "
                "writes the same preference keys with POSIX calls (read the file, replace the line, write a new "
                "file beside it, `fdatasync`, rename it over the old one; skipped when nothing would change), "
                "as durably as the window writes each key through `persist::IniFile` (`QSaveFile`). Start-up: %d runs; the others: %d "
                "(after 3 warm-up runs each; a run is cut at 40 s per action). CPU: the process's user + system "
                "time (`getrusage(RUSAGE_SELF)`) over the same span.\n\n",
                t.startups, t.iterations);
    std::printf("| action | window (ms, median) | baseline (ms, median) | ratio | window CPU (ms) | baseline CPU (ms) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    bool met = true;
    for (const Timed& a : t.actions) {
        const double ratio = a.ours.wallUs() / a.base.wallUs();
        // The unrounded ratio is compared, while the table shows two decimals: 1.254 is printed as
        // 1.25 and still misses the goal.
        met = met && ratio <= 1.25;
        std::printf("| %s | %s | %s | %.2f | %s | %s |\n", qPrintable(a.action), qPrintable(ms(a.ours.wallUs())),
                    qPrintable(ms(a.base.wallUs())), ratio, qPrintable(ms(a.ours.cpuUs())),
                    qPrintable(ms(a.base.cpuUs())));
    }
    std::printf("\nGoal (ratio at most 1.25 for every action on loopback): %s.\n\n", met ? "met" : "**not met** (why: Goals, at the end)");
}
