// Where the program finds connection.ini: beside the executable, then the user's configuration
// folder, then the system's; the first one found is used, and none found names every place.
#include "platform/db/connectionsettings.h"
#include "shell/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestConfigLookup : public QObject {
    Q_OBJECT
private slots:
    void lookupOrder_data();
    void lookupOrder();
    void programFolders();
};

void TestConfigLookup::lookupOrder_data()
{
    // Which of the three folders hold a connection.ini ("d": a folder of that name instead), and
    // which one is used (-1: none).
    QTest::addColumn<QString>("holding");
    QTest::addColumn<int>("found");
    QTest::newRow("beside the program") << "b--" << 0;
    QTest::newRow("the user's") << "-u-" << 1;
    QTest::newRow("the system's") << "--s" << 2;
    QTest::newRow("beside before the user's and the system's") << "bus" << 0;
    QTest::newRow("the user's before the system's") << "-us" << 1;
    QTest::newRow("beside before the system's") << "b-s" << 0;
    QTest::newRow("a folder named connection.ini is passed over") << "dus" << 1;
    QTest::newRow("none") << "---" << -1;
    QTest::newRow("only folders named connection.ini") << "ddd" << -1;
}

void TestConfigLookup::lookupOrder()
{
    QFETCH(QString, holding);
    QFETCH(int, found);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QStringList folders{root.filePath("usr/bin"), root.filePath("home/.config/tarmelo"), root.filePath("etc/tarmelo")};
    for (int i = 0; i < folders.size(); ++i) {
        QVERIFY(QDir().mkpath(folders[i]));
        const QString ini = QDir(folders[i]).filePath("connection.ini");
        if (holding[i] == u'd') {
            QVERIFY(QDir().mkpath(ini));
        } else if (holding[i] != u'-') {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Server]\nHost=db.example.org\nUser=tarmelo\nPasswordFile=client.pgpass\nCACertificate=ca.crt\n");
        }
    }

    const SettingsLookup lookup = findConnectionSettings(folders);
    if (found < 0) {
        QVERIFY(lookup.path.isEmpty());
        // Every place, in the order looked at.
        QCOMPARE(lookup.problem, QString("No connection settings file was found; looked for %1, %2, %3")
                                     .arg(QDir(folders[0]).filePath("connection.ini"), QDir(folders[1]).filePath("connection.ini"),
                                          QDir(folders[2]).filePath("connection.ini")));
        return;
    }
    QCOMPARE(lookup.path, QDir(folders[found]).filePath("connection.ini"));
    QCOMPARE(lookup.problem, QString());
    // The files it names lie beside it, wherever it was found.
    const db::ConnectionSettings settings = db::ConnectionSettings::load(lookup.path);
    QCOMPARE(settings.passwordFile, QDir(folders[found]).filePath("client.pgpass"));
    QCOMPARE(settings.caCertificate, QDir(folders[found]).filePath("ca.crt"));
}

void TestConfigLookup::programFolders()
{
    // The user's folder follows XDG_CONFIG_HOME, which the test run points at a fresh folder.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!config.isEmpty());
    QCOMPARE(Tarmelo::settingsFolders(),
             QStringList({QCoreApplication::applicationDirPath(), QDir(config).filePath("tarmelo"), "/etc/tarmelo"}));
}

QTEST_GUILESS_MAIN(TestConfigLookup)
#include "tst_configlookup.moc"
