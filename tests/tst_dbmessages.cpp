// The database layer's own messages: for each kind of problem the error number and the words
// the user has always been shown, with the host (and the detail) in their place.
#include "platform/db/messages.h"

#include <QTest>

// Lets a test row hold a db::Problem, since addColumn and QFETCH pass values through Qt's
// meta-type system; it has to stand before eachKind_data, which is the first to need it.
Q_DECLARE_METATYPE(db::Problem)

class TestDbMessages : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds this by the _data suffix and runs eachKind once for each row, so the two names
    // must change together.
    void eachKind_data();
    void eachKind();
};

void TestDbMessages::eachKind_data()
{
    // Each row streams its values in this column order and with these types, and eachKind fetches
    // them by these names.
    QTest::addColumn<db::Problem>("problem");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    using P = db::Problem;
    // Holds the host literally, so a row built on it must pass 'db.example.org' as host.
    const QString at = "A connection to the database server at 'db.example.org' cannot be established";
    // Five kinds share 11280, this one and the four below it, so only the text tells them apart.
    QTest::newRow("cannot connect") << P::CannotConnect << "db.example.org" << "" << 11280 << at;
    QTest::newRow("certificate not verified")
        << P::CertificateUnverified << "db.example.org" << "/etc/tarmelo/ca.pem" << 11280
        << at + ": the server's certificate cannot be verified with the CA certificate '/etc/tarmelo/ca.pem'";
    // A path is put in as it is, whatever it holds.
    QTest::newRow("certificate path with a place marker")
        << P::CertificateUnverified << "db.example.org" << "C:/certs/%1 ca.pem" << 11280
        << at + ": the server's certificate cannot be verified with the CA certificate 'C:/certs/%1 ca.pem'";
    QTest::newRow("certificate for another host")
        << P::CertificateForOtherHost << "db.example.org" << "" << 11280
        << at + ": the server's certificate is not made for 'db.example.org'";
    QTest::newRow("no encryption") << P::NoEncryption << "db.example.org" << "" << 11280
                                   << at + ": the server offers no encrypted connection";
    QTest::newRow("no channel binding")
        << P::NoChannelBinding << "db.example.org" << "" << 11280
        << at + ": the server did not ask for the password by scram-sha-256 bound to the encrypted connection; "
                "the password was not sent";
    // Here the detail is the whole reason, put after the colon as it is.
    QTest::newRow("hosts invalid") << P::HostsInvalid << "db.example.org" << "2 ports for 3 hosts" << 11290
                                   << at + ": 2 ports for 3 hosts";
    QTest::newRow("login invalid") << P::LoginInvalid << "db.example.org" << "" << 11281
                                   << at + ", the login information provided is invalid";
    QTest::newRow("connection lost") << P::ConnectionLost << "10.1.2.3" << "" << 11282
                                     << "The connection to the database server at '10.1.2.3' has been lost";
    // The host argument carries the table name for this kind.
    QTest::newRow("no primary key") << P::NoPrimaryKey << "la05lok" << "" << 11300
                                    << "Table 'la05lok' has no primary key";
}

void TestDbMessages::eachKind()
{
    QFETCH(db::Problem, problem);
    QFETCH(QString, host);
    QFETCH(QString, detail);
    QFETCH(int, code);
    QFETCH(QString, text);
    const db::Error e = db::problemError(problem, host, detail);
    QCOMPARE(e.code(), code);
    QCOMPARE(e.message(), text);
    // what() has to give the same text as UTF-8, which is how fromStdString reads it.
    QCOMPARE(QString::fromStdString(e.what()), text);
}

QTEST_GUILESS_MAIN(TestDbMessages)
#include "tst_dbmessages.moc"
