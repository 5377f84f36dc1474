#pragma once

#include "platform/db/connection.h"
#include "platform/db/connector.h" // db::Aborted
#include "platform/db/error.h"

#include <QList>
#include <QString>
#include <utility>

// Runs body and returns the message of the db::Error it throws, "<cancelled>" for a cancelled
// login prompt, or "<none>".
template <typename Body>
QString errorOf(Body body)
{
    try {
        body();
    } catch (const db::Error& e) {
        return e.message();
    } catch (const db::Aborted&) {
        return QStringLiteral("<cancelled>");
    }
    return QStringLiteral("<none>");
}

// The test run's own Archery server, started by the CTest fixture.
namespace testserver {

using Params = QList<std::pair<QString, QString>>; // name, value; an empty value goes as NULL

QString settingsPath();   // the fixture's connection.ini
QString serverDir();      // the folder the fixture's server lives in
db::ConnectionSettings settings();
db::ConnectionHandle connectClient();  // as the client role, through the real settings

// The server's owner, over the server's local socket: for arranging rows the client may not write.
db::ConnectionHandle connectAdmin();
// The same for the server another settings file names (one tests/test-server started).
db::ConnectionHandle connectAdmin(const QString& settingsFile);
// The same for the server in a folder of archery-server's, listening on port.
db::ConnectionHandle connectAdminIn(const QString& dir, int port);

// Runs SQL as the server's owner, on a session kept for these calls apart from the code under test
// (opened anew once the server has ended it), and gives the first row's first
// value ("<null>" for NULL, empty when there is no row); a failing statement fails the test run.
QString adminValue(const QString& sql, const QStringList& params = {});

// Runs a statement with ":name" parameters bound by name (letter case ignored), as the program does.
db::ResultHandle execNamed(PGconn* conn, const QString& sql, const Params& params = {});
// Runs plain SQL with "$n" parameters.
db::ResultHandle exec(PGconn* conn, const QString& sql, const QStringList& params = {});

// A settings file of the test's own in dir: the fixture's, with keys replaced (a key with an
// empty value is left out). password, when given,, makes the password file of the settings,
// written with the given mode.
QString writeSettings(const QString& dir, const QList<std::pair<QString, QString>>& keys = {},
                      const QString& password = {}, int passwordFileMode = 0600);
QString clientPassword(); // the fixture's, from its password file

// Stops or starts the fixture's server (tests that do take the server's resource lock).
void stopServer();
void startServer();

QString sqlState(const PGresult* res);
bool succeeded(const PGresult* res);
QString errorText(const PGresult* res);

} // namespace testserver

// Fails the test with the server's message when a statement did not succeed.
// The argument is evaluated once.
#define QVERIFY_SQL(res)                                                                                              \
    do {                                                                                                               \
        const PGresult* const verifiedResult_ = (res);                                                                 \
        QVERIFY2(testserver::succeeded(verifiedResult_), qPrintable(testserver::errorText(verifiedResult_)));          \
    } while (false)
