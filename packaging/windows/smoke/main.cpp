// Opens a window of the widgets Tarmelo uses, reads a registry value, and, given
// a libpq connection string, connects and prints the server's version.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QDateEdit>
#include <QPushButton>
#include <cstdio>
#include <libpq-fe.h>

// Connects, asks for the version and returns one line of text for success or failure alike, so the
// caller can print it and show it in the window without a case of its own.
static QString probeServer(const char *conninfo)
{
    // Blocks until the connection is made or has failed. A failed connection still gives a handle,
    // which is why PQfinish below runs on both paths.
    PGconn *conn = PQconnectdb(conninfo);
    QString result;
    if (PQstatus(conn) != CONNECTION_OK) {
        // libpq's message belongs to the connection and ends in a line break, so it is copied and
        // trimmed before PQfinish frees it.
        result = QStringLiteral("connection failed: %1").arg(QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    } else {
        PGresult *res = PQexec(conn, "SELECT version()");
        const char *ssl = PQsslInUse(conn) ? PQsslAttribute(conn, "protocol") : "no TLS";
        // PQserverVersion gives a single number, for example 160002 for 16.2. The result's text is
        // copied into the QString here, before PQclear releases it.
        result = QStringLiteral("server %1 (%2): %3")
                     .arg(PQserverVersion(conn))
                     .arg(QString::fromUtf8(ssl))
                     .arg(PQresultStatus(res) == PGRES_TUPLES_OK ? QString::fromUtf8(PQgetvalue(res, 0, 0))
                                                                  : QString::fromUtf8(PQerrorMessage(conn)));
        PQclear(res);
    }
    PQfinish(conn);
    return result;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    // NativeFormat with an HKEY path reads the Windows registry. A missing value gives "(unset)".
    const QSettings reg(QStringLiteral("HKEY_CURRENT_USER\\Software\\Tarmelo"), QSettings::NativeFormat);
    const QString regValue = reg.value(QStringLiteral("Smoke"), QStringLiteral("(unset)")).toString();
    std::printf("registry Smoke = %s\n", qPrintable(regValue));
    std::printf("libpq %d, Qt %s, platform %s\n", PQlibVersion(), qVersion(), qPrintable(app.platformName()));

    QString server = QStringLiteral("no server asked");
    // The connection string must be the first argument. With "--quit-after 3000" alone, nothing is
    // connected to. The temporary UTF-8 array lives until the call returns, so the pointer stays
    // valid.
    if (args.size() > 1 && !args.at(1).startsWith(QLatin1String("--")))
        server = probeServer(args.at(1).toUtf8().constData());
    std::printf("%s\n", qPrintable(server));
    // Flushed before the event loop starts, so that redirected output is complete even if the
    // process is ended while the window is open.
    std::fflush(stdout);

    // Declared after app, so it is destroyed first, as widgets must be. The widgets made with new
    // below belong to it through their parents or layouts.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarmelo Windows smoke"));
    auto *splitter = new QSplitter(&window);
    auto *table = new QTableWidget(3, 3, splitter);
    table->setHorizontalHeaderLabels({QStringLiteral("Member"), QStringLiteral("Round"), QStringLiteral("Score")});
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Ærø Ünal")));
    table->setItem(0, 2, new QTableWidgetItem(QStringLiteral("597")));
    table->horizontalHeader()->setStretchLastSection(true);
    auto *side = new QWidget(splitter);
    auto *layout = new QVBoxLayout(side);
    layout->addWidget(new QLabel(QStringLiteral("Registry: %1").arg(regValue)));
    layout->addWidget(new QLabel(server));
    auto *edit = new QLineEdit(QStringLiteral("line edit"));
    layout->addWidget(edit);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("Recurve"), QStringLiteral("Compound")});
    layout->addWidget(combo);
    layout->addWidget(new QSpinBox);
    layout->addWidget(new QDateEdit(QDate(2026, 12, 17)));
    layout->addWidget(new QPushButton(QStringLiteral("Send")));
    layout->addStretch();
    window.setCentralWidget(splitter);
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.resize(820, 420);
    window.show();

    // "--quit-after 3000" closes the program after 3000 ms. Without a number after it the option
    // is ignored and the window stays until closed.
    const int quitAt = args.indexOf(QStringLiteral("--quit-after"));
    if (quitAt >= 0 && quitAt + 1 < args.size())
        QTimer::singleShot(args.at(quitAt + 1).toInt(), &app, &QApplication::quit);
    return app.exec();
}
