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

// The keyboard's keys go to the focused widget.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
}

// The program's window through the relay; the relay learns where each login ends from the
// session's first statement on the connection.
struct Window : WindowDriver {
    RecordingReporter box;
    Window(const QString& settings, TcpRelay& relay)
    {
        start(settings, box, [&relay](TdmVnos& dm) {
            dm.DBISAMSession.addStatementObserver(
                [&relay, &session = dm.DBISAMSession, seen = quint64(0)](const QString&, const auto&) mutable {
                    if (session.connectionsMade() != seen) {
                        seen = session.connectionsMade();
                        relay.endLogins();
                    }
                });
        });
        if (!activate())
            qWarning("the window did not become active");
    }
    ~Window() { stop(); }
    quint64 trips() const { return dm->DBISAMSession.roundTrips(); }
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

} // namespace

class TestRoundTrips : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void actions_data();
    void actions();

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
    testserver::adminValue("DELETE FROM WebResults WHERE " + mine);
    writeArcherPrefs();
    addArcherReport(600, "2012-06-01");
    addArcherReport(700, "2012-06-02");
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
        QCOMPARE(w.calendar()->model()->rowCount() > 0, true);
        QCOMPARE(w.list()->model()->rowCount(), 2);
        QCOMPARE(afterLogin, int(w.trips()));
        QCOMPARE(int(w.trips()), expected);
        return;
    }
    QCoreApplication::processEvents();
    const quint64 layer0 = w.trips();
    const int relay0 = relay->roundTrips();

    if (action == "year") {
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
    const int layer = int(w.trips() - layer0), wire = relay->roundTrips() - relay0;
    QCOMPARE(wire, layer);
    QCOMPARE(layer, expected);
}

QTEST_MAIN(TestRoundTrips)
#include "tst_roundtrips.moc"
