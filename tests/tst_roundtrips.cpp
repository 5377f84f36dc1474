// Round trips to the server per user action, through the real window from the state a real start
// leaves: each counted by the layer and, on the wire, by the relay in front of the server. A
// member's link has a round-trip time of 20 to 100 ms, so these counts are what the user waits.
#include "tests/support/tcprelay.h"
#include "tests/support/windowrun.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

const QString mine = "CLAKLU = '038' AND CLASIF = '00007'";

QString scores()
{
    return testserver::adminValue("SELECT coalesce(string_agg(SKUZAD::text, ',' ORDER BY SKUZAD), '') FROM WebResults WHERE " +
                                  mine);
}

// The archer's reports as stored, but for the key and the request id (new for each insert).
QString rows()
{
    return testserver::adminValue("SELECT coalesce(string_agg(r, E'\\n' ORDER BY r), '') FROM (SELECT "
                                  "(to_jsonb(w) - 'webid' - 'webreq')::text AS r FROM WebResults w WHERE " +
                                  mine + ") s");
}

// The archer's preferences and two reports of hers, under the same keys at every start, so
// that two runs can send the same statements.
void freshState()
{
    testserver::adminValue("DELETE FROM WebResults WHERE " + mine);
    writeArcherPrefs();
    addArcherReport(600, "2012-06-01");
    addArcherReport(700, "2012-06-02");
    testserver::adminValue("WITH u AS (UPDATE WebResults SET WEBID = 900000 + SKUZAD WHERE " + mine +
                           " RETURNING 1) SELECT count(*) FROM u");
}

// The keyboard's keys go to the focused widget.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

// A statement as it reached the server, its values after its text; a save's request id (new
// for every save by design) as <id>.
QString statement(const QString& sql, const std::vector<db::ParamValue>& params, QStringList& ids)
{
    if (sql.contains("set_config") && params.size() == 2)
        ids << QString::fromUtf8(params[1].text);
    QStringList values;
    for (const db::ParamValue& p : params) {
        const QString v = QString::fromUtf8(p.text);
        values << (p.isNull ? "NULL" : ids.contains(v) ? "<id>" : "'" + v + "'");
    }
    return sql + " [" + values.join(", ") + "]";
}

// The program's window through the relay; the relay learns where each login ends from the
// session's first statement on the connection. It keeps what the session sent, but for the
// layer's own primary-key look-ups (their tables differ when nothing is sent ahead).
struct Window : WindowDriver {
    RecordingReporter box;
    QStringList sent;
    QStringList requestIds;
    Window(const QString& settings, TcpRelay& relay, bool ahead = true)
    {
        start(settings, box, [&relay, ahead, this](TdmVnos& dm) {
            dm.DBISAMSession.setSendAhead(ahead);
            dm.DBISAMSession.addStatementObserver(
                [&relay, this, &session = dm.DBISAMSession, seen = quint64(0)](const QString& sql,
                                                                               const auto& params) mutable {
                    if (session.connectionsMade() != seen) {
                        seen = session.connectionsMade();
                        relay.endLogins();
                    }
                    if (!sql.contains("pg_index"))
                        sent << statement(sql, params, requestIds);
                });
        });
        if (!activate())
            qWarning("the window did not become active");
    }
    ~Window() { stop(); }
    quint64 trips() const { return dm->DBISAMSession.roundTrips(); }
    // What the session sent from `from` on, each statement once.
    QStringList sentSince(qsizetype from) const
    {
        QStringList distinct = sent.mid(from);
        distinct.sort();
        distinct.removeDuplicates();
        return distinct;
    }
    // What the window shows of the year's competitions and the archer's reports.
    QStringList shown() const
    {
        QStringList lines{windowTitle(), label("lblDBPriimekIme"), discipline()->shownText()};
        for (const QTableView* view : {calendar(), list()}) {
            const QAbstractItemModel* model = view->model();
            lines << QString::number(model->rowCount());
            for (int r = 0; r < model->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < model->columnCount(); ++c)
                    cells << model->index(r, c).data().toString();
                lines << cells.join('|');
            }
        }
        return lines;
    }
    QString windowTitle() const { return fm->windowTitle(); }
    QModelIndex cellOf(int score, const char* field) const
    {
        const QAbstractItemModel* model = list()->model();
        const int column = dm->qrySelWebData.fieldIndex("SKUZAD");
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, column).data(Qt::EditRole).toInt() == score)
                return model->index(r, field ? dm->qrySelWebData.fieldIndex(field) : model->columnCount() - 1);
        return {};
    }
};

// One user action through the window, from the state a start leaves (start-up itself is done
// by then); checks that it had its effect.
void act(Window& w, const QString& action)
{
    if (action == "start-up") {
        QCOMPARE(w.calendar()->model()->rowCount() > 0, true);
        QCOMPARE(w.list()->model()->rowCount(), 2);
    } else if (action == "year") {
        QVERIFY(WindowDriver::focus(w.year()));
        press(Qt::Key_PageUp);
        QCOMPARE(w.year()->yearText(), "2022");
    } else if (action == "discipline") {
        QVERIFY(WindowDriver::focus(w.discipline()));
        const QString before = w.dm->qryPanoge.fieldText("LpaSif");
        press(Qt::Key_Down);
        QVERIFY(w.dm->qryPanoge.fieldText("LpaSif") != before);
    } else if (action == "card") {
        const QString before = w.label("lblDBPriimekIme");
        QVERIFY(WindowDriver::focus(w.card()));
        w.card()->selectAll();
        press(Qt::Key_Backspace);
        QTest::keyClicks(QApplication::focusWidget(), "00100001");
        press(Qt::Key_Tab);
        QVERIFY(!w.label("lblDBPriimekIme").isEmpty());
        QVERIFY(w.label("lblDBPriimekIme") != before);
    } else if (action == "save") {
        WindowDriver::typeInto(w.find<QLineEdit>("meRezultat"), "1999");
        WindowDriver::typeInto(w.find<QLineEdit>("meUvrstitev"), "9");
        QTest::mouseClick(w.find<QPushButton>("btnZapisi"), Qt::LeftButton);
        QCOMPARE(scores(), "600,700,1999");
        QVERIFY(w.cellOf(1999, nullptr).isValid());
    } else if (action == "delete") {
        const QModelIndex button = w.cellOf(600, nullptr);
        QVERIFY(button.isValid());
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, w.list()->visualRect(button).center());
        QCOMPARE(scores(), "700");
    } else if (action == "correction") {
        const QModelIndex cell = w.cellOf(600, "SKUZAD");
        QVERIFY(cell.isValid());
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, w.list()->visualRect(cell).center());
        press(Qt::Key_F2);
        QVERIFY(QApplication::focusWidget() != w.list());
        press(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), "601");
        press(Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget(), w.list());
        press(Qt::Key_Down); // leaving the row posts it
        QCOMPARE(scores(), "601,700");
    } else {
        QFAIL("no such action");
    }
    QCOMPARE(w.box.shown, QStringList{});
    QCoreApplication::processEvents();
}

} // namespace

class TestRoundTrips : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void actions_data();
    void actions();
    void sameStatementsEitherWay_data() { actions_data(); }
    void sameStatementsEitherWay();
    void rememberedDisciplineGone();

private:
    std::unique_ptr<TcpRelay> relay;
    QTemporaryDir dir;
    QString settings;
};

void TestRoundTrips::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
    relay = std::make_unique<TcpRelay>(quint16(testserver::settings().port));
    // A short delay each way, so that the bursts of one exchange do not run together on loopback.
    relay->setDelay(5);
    settings = testserver::writeSettings(dir.path(), {{"Port", QString::number(relay->port())}},
                                        testserver::clientPassword());
}

void TestRoundTrips::init()
{
    freshState();
    relay->resetRoundTrips();
}

void TestRoundTrips::cleanup()
{
    relay->closeAll();
}

void TestRoundTrips::actions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected"); // after the login
    QTest::newRow("start-up to a filled window") << "start-up" << 1;
    QTest::newRow("a year change") << "year" << 1;
    QTest::newRow("a discipline change") << "discipline" << 1;
    QTest::newRow("a card-code check: member, club, list") << "card" << 1;
    QTest::newRow("a save: insert transaction, list") << "save" << 1;
    QTest::newRow("a row delete: delete, calendar") << "delete" << 1;
    QTest::newRow("an in-place correction") << "correction" << 1;
}

void TestRoundTrips::actions()
{
    QFETCH(QString, action);
    QFETCH(int, expected);
    Window w(settings, *relay);
    QCOMPARE(w.box.shown, QStringList{});
    QCOMPARE(w.dm->DBISAMSession.connectionsMade(), quint64(1));
    QVERIFY(relay->loginRoundTrips() > 0);
    // The login's round trips are those of the TLS and scram exchanges: no goal of ours.
    const int afterLogin = relay->roundTrips() - relay->loginRoundTrips();
    if (action == "start-up") {
        act(w, action);
        QCOMPARE(afterLogin, int(w.trips()));
        QCOMPARE(int(w.trips()), expected);
        return;
    }
    QCoreApplication::processEvents();
    const quint64 layer0 = w.trips();
    const int relay0 = relay->roundTrips();
    act(w, action);
    if (QTest::currentTestFailed())
        return;
    const int layer = int(w.trips() - layer0), wire = relay->roundTrips() - relay0;
    QCOMPARE(wire, layer);
    QCOMPARE(layer, expected);
}

// Sending ahead changes when the reads reach the server, never which: the same statements with
// the same values either way, and the same rows stored after.
void TestRoundTrips::sameStatementsEitherWay()
{
    QFETCH(QString, action);
    QStringList sent[2];
    QString stored[2];
    for (const bool ahead : {false, true}) {
        if (ahead)
            freshState();
        Window w(settings, *relay, ahead);
        QCOMPARE(w.box.shown, QStringList{});
        QCoreApplication::processEvents();
        const qsizetype from = action == "start-up" ? 0 : w.sent.size();
        const quint64 used = action == "start-up" ? 0 : w.dm->DBISAMSession.keptResultsUsed();
        act(w, action);
        if (QTest::currentTestFailed())
            return;
        sent[ahead] = w.sentSince(from);
        stored[ahead] = rows();
        // Else there was nothing to compare.
        QCOMPARE(w.dm->DBISAMSession.keptResultsUsed() > used, ahead && action != "correction");
    }
    QVERIFY(!sent[0].isEmpty());
    QCOMPARE(sent[1], sent[0]);
    QCOMPARE(stored[1], stored[0]);
}

// The remembered discipline is gone: what start-up read for it is not used, the window falls
// back on the last discipline as it did before reads went ahead, at one more round trip.
void TestRoundTrips::rememberedDisciplineGone()
{
    const auto prefs = [] {
        writeArcherPrefs();
        persist::IniFile(prefsPath()).writeString("General", "Panoga", "X");
    };
    QString fallback;
    {
        prefs();
        const Window w(settings, *relay, false);
        fallback = w.dm->qryPanoge.fieldText("LpaSif");
    }
    QVERIFY(!fallback.isEmpty() && fallback != "X");
    // The archer's reports in that discipline, so that its list is not empty.
    testserver::adminValue("WITH u AS (UPDATE WebResults SET KOLLPA = $1 WHERE " + mine +
                               " RETURNING 1) SELECT count(*) FROM u",
                           {fallback});
    QStringList shown[2];
    for (const bool ahead : {false, true}) {
        prefs();
        relay->resetRoundTrips();
        const Window w(settings, *relay, ahead);
        QCOMPARE(w.box.shown, QStringList{});
        QCOMPARE(w.dm->qryPanoge.fieldText("LpaSif"), fallback);
        QCOMPARE(w.list()->model()->rowCount(), 2);
        shown[ahead] = w.shown();
        if (ahead) {
            QCOMPARE(relay->roundTrips() - relay->loginRoundTrips(), int(w.trips()));
            QCOMPARE(int(w.trips()), 2);
        }
    }
    QCOMPARE(shown[1], shown[0]);
}

QTEST_MAIN(TestRoundTrips)
#include "tst_roundtrips.moc"
