/*
 * Checks which connection.ini is picked when several folders may hold one, and what is reported
 * when none does. The expected folders are asked from Windows directly and compared with the
 * program's list, whose order is the order of preference. The lookup rows then put files into some
 * of those real folders and name the expected winner by its place in the list. Cleanup runs after
 * every row, so that no file is left to decide the next one.
 */
#include "shell/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace {

// The shell's folder, asked for here without the program's layer.
QString shellFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
        out = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // Freed on failure as well, as the shell function requires; a null pointer is harmless here.
    // The caller then gets an empty string.
    CoTaskMemFree(path);
    return out;
}

} // namespace

// Where the program looks for connection.ini on Windows, in the real folders of the prefix.
class TestWinConfigLookup : public QObject {
    Q_OBJECT
private slots:
    void folders();
    void cleanup();
    void lookup_data();
    void lookup();
};

void TestWinConfigLookup::folders()
{
    const QString roaming = shellFolder(FOLDERID_RoamingAppData);
    const QString programData = shellFolder(FOLDERID_ProgramData);
    QVERIFY(!roaming.isEmpty() && !programData.isEmpty());
    // If both were one folder, the rows could not tell the second place from the third.
    QVERIFY(roaming != programData);
    QCOMPARE(Tarmelo::settingsFolders(),
             QStringList({QCoreApplication::applicationDirPath(), roaming + "/tarmelo", programData + "/tarmelo"}));
}

void TestWinConfigLookup::cleanup()
{
    const QStringList folders = Tarmelo::settingsFolders();
    // The first folder holds the running test program, so just the file is removed there. The
    // other two are deleted with everything in them.
    QFile::remove(QDir(folders[0]).filePath("connection.ini"));
    QDir(folders[1]).removeRecursively();
    QDir(folders[2]).removeRecursively();
}

void TestWinConfigLookup::lookup_data()
{
    QTest::addColumn<QList<int>>("present"); // the folders, by their place in the order, that hold the file
    QTest::addColumn<int>("found");          // -1: none

    QTest::newRow("all three: beside the program") << QList<int>{0, 1, 2} << 0;
    QTest::newRow("not beside it: the user's roaming folder") << QList<int>{1, 2} << 1;
    QTest::newRow("only the machine's") << QList<int>{2} << 2;
    QTest::newRow("none") << QList<int>{} << -1;
}

void TestWinConfigLookup::lookup()
{
    QFETCH(QList<int>, present);
    QFETCH(int, found);

    const QStringList folders = Tarmelo::settingsFolders();
    for (const int i : present) {
        // This also succeeds for a folder that already exists, such as the program's own.
        QVERIFY(QDir().mkpath(folders[i]));
        // The file is closed at the end of each round, so its contents are written before the
        // lookup runs.
        QFile file{QDir(folders[i]).filePath("connection.ini")};
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Server]\r\nHost=localhost\r\n");
    }

    const SettingsLookup lookup = findConnectionSettings(folders);
    if (found < 0) {
        // The places as a Windows user writes them.
        QStringList looked;
        for (const QString& folder : folders)
            looked << QDir::toNativeSeparators(folder) + "\\connection.ini";
        QCOMPARE(lookup.path, QString());
        // The message names the places in the order they were tried.
        QCOMPARE(lookup.problem, "No connection settings file was found; looked for " + looked.join(", "));
        QVERIFY2(!lookup.problem.contains('/'), qPrintable(lookup.problem));
        return;
    }
    QCOMPARE(lookup.path, QDir(folders[found]).filePath("connection.ini"));
    QCOMPARE(lookup.problem, QString());
}

QTEST_GUILESS_MAIN(TestWinConfigLookup)
#include "tst_win_configlookup.moc"
