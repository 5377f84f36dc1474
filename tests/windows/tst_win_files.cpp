/*
 * Exercises the persistence layer on Windows with real files: the known folders, reading and
 * writing ini files, the wording of write errors, and the lock that admits one holder at a time.
 * init() makes a new temporary folder before each row runs, and put() and contentOf() move raw
 * bytes in and out of it, so line ends are compared as they lie on disk. The folder rows take
 * their expected values from the environment, and the link test works in a folder that an
 * environment variable names.
 */
#include "platform/persist/filekind.h"
#include "platform/persist/inifile.h"
#include "platform/persist/instancelock.h"
#include "platform/persist/knownfolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <memory>

namespace {

// Gives a pointer into the string's own data, so s must outlive its use. A temporary passed in a
// call lasts until that call's full expression ends, which is enough for CreateFileW below.
const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

} // namespace

class TestWinFiles : public QObject {
    Q_OBJECT
private slots:
    void init();

    void knownFolders_data();
    void knownFolders();
    void newFileHasWindowsLines();
    void reads_data();
    void reads();
    void writesKeepTheFilesLineEnds_data();
    void writesKeepTheFilesLineEnds();
    void errorNamesTheNativePath_data();
    void errorNamesTheNativePath();
    void failedReplaceKeepsTheFile_data();
    void failedReplaceKeepsTheFile();
    void linkTargetNeverWritten();
    void oneInstance();

private:
    QString file(const QString& name) const { return dir->filePath(name); }
    void put(const QString& name, const QByteArray& content);
    QByteArray contentOf(const QString& name) const;

    std::unique_ptr<QTemporaryDir> dir; // a fresh one for every row
};

// Assigning the new folder destroys the previous QTemporaryDir, which removes its folder with
// everything in it.
void TestWinFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestWinFiles::put(const QString& name, const QByteArray& content)
{
    QFile f(file(name));
    // Opened without QIODevice::Text, so Qt does not turn \n into \r\n and the rows' bytes reach
    // the disk unchanged.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
}

QByteArray TestWinFiles::contentOf(const QString& name) const
{
    QFile f(file(name));
    // A marker instead of an empty array, so that a missing file and an empty one differ in a
    // failed comparison.
    if (!f.open(QIODevice::ReadOnly))
        return "<no file>";
    return f.readAll();
}

void TestWinFiles::knownFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("variable"); // the same folder as the system hands it to every process

    QTest::newRow("local application data") << persist::localAppDataFolder() << QStringLiteral("LOCALAPPDATA");
    QTest::newRow("user's configuration") << persist::userConfigFolder() << QStringLiteral("APPDATA");
    QTest::newRow("machine's configuration") << persist::machineConfigFolder() << QStringLiteral("ProgramData");
}

void TestWinFiles::knownFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, variable);

    const QString given = qEnvironmentVariable(qPrintable(variable));
    // Without this, an unset variable and a function that gave no folder would compare equal, both
    // being empty.
    QVERIFY(!given.isEmpty());
    QCOMPARE(folder, QDir::fromNativeSeparators(given));
    QVERIFY(QDir::isAbsolutePath(folder));
    QVERIFY(!folder.endsWith(QLatin1Char('/')));
    QVERIFY(QFileInfo(folder).isDir());
    // MAX_PATH counts the closing NUL, so the folder itself may have at most 259 characters.
    QVERIFY(folder.size() < MAX_PATH);
}

void TestWinFiles::newFileHasWindowsLines()
{
    // No file exists yet: the first write has to create it with its section, and the second has to
    // add to that section, not open another.
    persist::IniFile ini(file(QStringLiteral("Tarmelo.ini")));
    ini.writeString(QStringLiteral("General"), QStringLiteral("Leto"), QStringLiteral("2013"));
    ini.writeString(QStringLiteral("General"), QStringLiteral("Panoga"), QStringLiteral("T"));
    QCOMPARE(contentOf(QStringLiteral("Tarmelo.ini")), QByteArray("[General]\r\nLeto=2013\r\nPanoga=T\r\n"));
}

void TestWinFiles::reads_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("Windows lines") << QByteArray("[General]\r\nLeto=2014\r\nPanoga=L\r\n");
    QTest::newRow("Unix lines") << QByteArray("[General]\nLeto=2014\nPanoga=L\n");
    QTest::newRow("mixed") << QByteArray("[General]\r\nLeto=2014\nPanoga=L\r\n");
    QTest::newRow("no last line end") << QByteArray("[General]\r\nLeto=2014\r\nPanoga=L");
    // Were the mark taken as part of the first line, the section header would no longer read
    // [General] and its keys could not be found.
    QTest::newRow("after a byte order mark") << QByteArray("\xEF\xBB\xBF[General]\r\nLeto=2014\r\nPanoga=L\r\n");
}

void TestWinFiles::reads()
{
    // The defaults differ from the stored values, 2012 against 2014 and T against L, so a lookup
    // that fails cannot pass for a hit. Slog is in none of the rows and has to come back as its
    // default A.
    QFETCH(QByteArray, content);
    put(QStringLiteral("Tarmelo.ini"), content);
    const persist::IniFile ini(file(QStringLiteral("Tarmelo.ini")));
    QCOMPARE(ini.readString(QStringLiteral("General"), QStringLiteral("Leto"), QStringLiteral("2012")), QStringLiteral("2014"));
    QCOMPARE(ini.readString(QStringLiteral("General"), QStringLiteral("Panoga"), QStringLiteral("T")), QStringLiteral("L"));
    QCOMPARE(ini.readString(QStringLiteral("General"), QStringLiteral("Slog"), QStringLiteral("A")), QStringLiteral("A"));
}

void TestWinFiles::writesKeepTheFilesLineEnds_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("Windows lines") << QByteArray("[General]\r\nLeto=2014\r\n")
                                   << QByteArray("[General]\r\nLeto=2014\r\nSlog=R\r\n");
    // The added line takes the \n of the lines already there, not the \r\n that a new file gets.
    QTest::newRow("Unix lines") << QByteArray("[General]\nLeto=2014\n") << QByteArray("[General]\nLeto=2014\nSlog=R\n");
    // A section that is missing goes to the end, set off by one empty line.
    QTest::newRow("new section") << QByteArray("[Other]\r\na=b\r\n") << QByteArray("[Other]\r\na=b\r\n\r\n[General]\r\nSlog=R\r\n");
}

void TestWinFiles::writesKeepTheFilesLineEnds()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    put(QStringLiteral("Tarmelo.ini"), before);
    persist::IniFile(file(QStringLiteral("Tarmelo.ini"))).writeString(QStringLiteral("General"), QStringLiteral("Slog"), QStringLiteral("R"));
    QCOMPARE(contentOf(QStringLiteral("Tarmelo.ini")), after);
}

void TestWinFiles::errorNamesTheNativePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");

    // No ORVEK folder: the program never makes it.
    const QString missing = dir->path() + QStringLiteral("/ORVEK/Tarmelo.ini");
    QTest::newRow("in the local application data") << missing << QDir::toNativeSeparators(missing);
    // The shell gave no folder: the bare path, on the current drive.
    QTest::newRow("no folder") << QStringLiteral("/ORVEK/Tarmelo.ini")
                               << QDir::currentPath().left(2) + QStringLiteral("\\ORVEK\\Tarmelo.ini");
}

// Expects a write into a missing folder to fail with the path in native form. In the "no folder"
// row the path has no drive, so the message has to add one: with C:/work as the current folder,
// left(2) gives C: and the path shown is C:\ORVEK\Tarmelo.ini.
void TestWinFiles::errorNamesTheNativePath()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    // The parent folder has to be missing, or the write could succeed.
    QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
    try {
        persist::IniFile(path).writeString(QStringLiteral("General"), QStringLiteral("Leto"), QStringLiteral("2013"));
        // QFAIL returns from the method, so this is reached only when nothing was thrown.
        QFAIL("the write went through");
    } catch (const persist::Error& e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + shown);
    }
    // The failed write must not have made the folder on its way.
    QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
}

void TestWinFiles::failedReplaceKeepsTheFile_data()
{
    QTest::addColumn<DWORD>("sharing"); // of another program's handle on the file

    // An editor or a virus scanner holding the file open, letting others read and write but not
    // replace it.
    QTest::newRow("read and write shared") << DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE);
    QTest::newRow("read shared") << DWORD(FILE_SHARE_READ);
}

// Holds the file open without FILE_SHARE_DELETE while writeString() tries to change it, then
// expects an error, the old bytes and no other file in the folder.
void TestWinFiles::failedReplaceKeepsTheFile()
{
    QFETCH(DWORD, sharing);
    const QByteArray old = "[General]\r\nLeto=2014\r\nPanoga=L\r\n";
    put(QStringLiteral("Tarmelo.ini"), old);
    const HANDLE other = CreateFileW(wide(QDir::toNativeSeparators(file(QStringLiteral("Tarmelo.ini")))), GENERIC_READ,
                                     sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(other != INVALID_HANDLE_VALUE);
    // Checked only after CloseHandle, so that a write which goes through unexpectedly still lets
    // the handle be released first.
    bool failed = false;
    try {
        persist::IniFile(file(QStringLiteral("Tarmelo.ini"))).writeString(QStringLiteral("General"), QStringLiteral("Leto"), QStringLiteral("2015"));
    } catch (const persist::Error& e) {
        failed = true;
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(file(QStringLiteral("Tarmelo.ini"))));
    }
    CloseHandle(other);
    QVERIFY(failed);
    // The listing after this takes in hidden and system files, so a temporary file with those
    // attributes would be noticed too.
    QCOMPARE(contentOf(QStringLiteral("Tarmelo.ini")), old);
    // Nothing of the attempt is left beside it.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("Tarmelo.ini")});
}

// Writes through the link's name and compares the target's bytes before and after. Replacing the
// link or refusing the write both pass; changing the target does not.
void TestWinFiles::linkTargetNeverWritten()
{
    // Wine makes no link of its own (CreateSymbolicLinkW does nothing there): the run makes a
    // Linux one beforehand, which Wine shows as a plain file.
    const QString linuxFolder = qEnvironmentVariable("TARMELO_TEST_LINK_FOLDER");
    // The variable is required: without it the test fails, it is not skipped.
    QVERIFY2(!linuxFolder.isEmpty(), "TARMELO_TEST_LINK_FOLDER names a Linux folder with link.ini -> target.ini");
    // A value of /tmp/x becomes Z:/tmp/x.
    const QString folder = QStringLiteral("Z:") + linuxFolder; // Wine's drive Z: is the Linux root
    const QString link = QDir(folder).filePath(QStringLiteral("link.ini"));
    const QString target = QDir(folder).filePath(QStringLiteral("target.ini"));
    QFile t(target);
    QVERIFY(t.open(QIODevice::ReadOnly));
    const QByteArray before = t.readAll();
    // Closed so that this test's own handle does not stand in the way of the write; the same
    // object is opened again afterwards.
    t.close();
    // A failed read gives an empty array as well, so two of them would compare equal. Content at
    // the start rules that out.
    QVERIFY(!before.isEmpty());
    try {
        persist::IniFile(link).writeString(QStringLiteral("General"), QStringLiteral("Leto"), QStringLiteral("1999"));
    } catch (const persist::Error&) {
        // Refusing is as good as replacing the link.
    }
    QVERIFY(t.open(QIODevice::ReadOnly));
    QCOMPARE(t.readAll(), before);
}

// Two lock objects on one path stand in for two running programs, all within this process.
void TestWinFiles::oneInstance()
{
    const QString path = file(QStringLiteral("Tarmelo.lock"));
    auto first = std::make_unique<persist::InstanceLock>(path);
    persist::InstanceLock second(path);
    QVERIFY2(first->tryLock(), qPrintable(first->problem()));
    QVERIFY(!second.tryLock());
    // A lock held elsewhere is an ordinary refusal: tryLock() gives false but problem() stays
    // empty, which lets a caller tell it from a real failure.
    QVERIFY(second.problem().isEmpty());
    // A call is seen once. Nothing waits before callHolder(), the first takeCalls() after it gives
    // true, and the next gives false because the call has been taken.
    QVERIFY(!first->takeCalls());
    second.callHolder();
    QVERIFY(first->takeCalls());
    QVERIFY(!first->takeCalls());
    // Ending the holder frees the lock, however it ends.
    first.reset();
    // The object that was refused earlier can try again; no new InstanceLock is needed.
    QVERIFY(second.tryLock());
}

QTEST_GUILESS_MAIN(TestWinFiles)
#include "tst_win_files.moc"
