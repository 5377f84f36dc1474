/*
 * Checks persist::IniFile against real files in a temporary folder: what it reads, which bytes it
 * writes, and what it leaves alone when a write fails. The tables of rows pair file content with a
 * section and key, then with the value read or the exact bytes expected afterwards. The helpers
 * put and contentOf go to the file directly, so the class under test is not used to judge itself.
 * init must run before them, since they resolve names in the folder it makes. Failures are
 * expected as persist::Error with the native full path in the message, and the old content still
 * in place.
 */
#include "platform/persist/inifile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>

namespace {

// Bytes of a literal, NULs included.
template <qsizetype N>
QByteArray bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, which is left out. Passing the length keeps NULs inside
    // the text, where a plain char pointer would end at the first one.
    return QByteArray(text, N - 1);
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and, for those with data, before each row.
    void init();

    void reads_data();
    void reads();
    void writes_data();
    void writes();
    void readsBackWhatItWrote();
    void folders_data();
    void folders();
    void errorNamesTheFullPath();
    void failedWriteKeepsTheFile_data();
    void failedWriteKeepsTheFile();
    void neverWrittenThroughALink_data();
    void neverWrittenThroughALink();
    void tooLargeIsDamaged_data();
    void tooLargeIsDamaged();

private:
    QString file(const QString& name) const { return dir->filePath(name); }
    void put(const QString& name, const QByteArray& content);
    QByteArray contentOf(const QString& name) const;

    std::unique_ptr<QTemporaryDir> dir; // a fresh one for every row
};

void TestIniFile::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder, so no
    // row sees files of an earlier one.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Creates the file or replaces its whole content. It aborts on failure, because a failed QVERIFY
// would only return from this helper and let the test go on with the wrong file.
void TestIniFile::put(const QString& name, const QByteArray& content)
{
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(f.fileName()));
}

// A file that can't be opened gives a marker instead of an empty array, so that a missing file and
// an empty one compare as different.
QByteArray TestIniFile::contentOf(const QString& name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return "<no file>";
    return f.readAll();
}

void TestIniFile::reads_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // the default is "dflt"

    const QByteArray longValue(3000, 'x');
    // A default-made QByteArray is null and makes reads() skip put(). The next row's
    // QByteArray("") is empty but not null, so there the file is created with no bytes.
    QTest::newRow("missing file") << QByteArray() << "Server" << "Host" << "dflt";
    QTest::newRow("empty file") << QByteArray("") << "Server" << "Host" << "dflt";
    QTest::newRow("missing section") << QByteArray("[Other]\nHost=a\n") << "Server" << "Host" << "dflt";
    QTest::newRow("missing key") << QByteArray("[Server]\nPort=1\n") << "Server" << "Host" << "dflt";
    QTest::newRow("key only in the next section")
        << QByteArray("[Server]\nPort=1\n[Other]\nHost=a\n") << "Server" << "Host" << "dflt";
    // A line above the first header belongs to no section, even though Server follows it.
    QTest::newRow("key before any section") << QByteArray("Host=a\n[Server]\n") << "Server" << "Host" << "dflt";
    QTest::newRow("same key in an earlier section")
        << QByteArray("[Other]\nHost=a\n[Server]\nHost=b\n") << "Server" << "Host" << "b";
    QTest::newRow("empty value") << QByteArray("[Server]\nHost=\n") << "Server" << "Host" << "";
    QTest::newRow("empty value with blanks") << QByteArray("[Server]\nHost=  \t\n") << "Server" << "Host" << "";
    QTest::newRow("double quotes") << QByteArray("[Server]\nHost=\" a b \"\n") << "Server" << "Host" << " a b ";
    QTest::newRow("single quotes") << QByteArray("[Server]\nHost='a'\n") << "Server" << "Host" << "a";
    // Quotes are removed only as a matching pair. Here both characters stay in the value.
    QTest::newRow("quotes that do not match")
        << QByteArray("[Server]\nHost=\"a'\n") << "Server" << "Host" << "\"a'";
    // One character can't be both the opening and the closing quote, so it is returned as it
    // stands.
    QTest::newRow("a lone quote") << QByteArray("[Server]\nHost=\"\n") << "Server" << "Host" << "\"";
    QTest::newRow("quotes inside") << QByteArray("[Server]\nHost=a \"b\" c\n") << "Server" << "Host" << "a \"b\" c";
    QTest::newRow("blanks around") << QByteArray("  [ Server ]  \n \t Host \t=  db one \t \n") << "Server"
                                   << "Host" << "db one";
    QTest::newRow("other letter case") << QByteArray("[sErVeR]\nhOsT=db\n") << "Server" << "Host" << "db";
    QTest::newRow("non-ASCII letter case")
        << QByteArray("[ÜBUNG]\nSCHLÜSSEL=1\n") << QString::fromUtf8("übung") << QString::fromUtf8("schlüssel")
        << "1";
    // The line is split at its first '=', so the key is Url and the rest, "a=b", is the value.
    QTest::newRow("'=' in the value") << QByteArray("[Server]\nUrl=a=b\n") << "Server" << "Url" << "a=b";
    // Both lines name the same key once letter case is ignored, and the upper one counts.
    QTest::newRow("first key wins") << QByteArray("[Server]\nHost=1\nhost=2\n") << "Server" << "Host" << "1";
    // The search ends with the first Server section. Sections of the same name are not merged, so
    // Host=2 in the second is not found.
    QTest::newRow("first section wins")
        << QByteArray("[Server]\nPort=1\n[Server]\nHost=2\n") << "Server" << "Host" << "dflt";
    QTest::newRow("3000 characters cut to 2047")
        << QByteArray("[Server]\nHost=" + longValue + "\n") << "Server" << "Host" << QString(2047, 'x');
    // The longest value returned whole. Together with the 3000 character row it fixes the limit at
    // exactly 2047.
    QTest::newRow("2047 characters kept")
        << QByteArray("[Server]\nHost=" + longValue.left(2047) + "\n") << "Server" << "Host" << QString(2047, 'x');
    QTest::newRow("comment that looks like a key")
        << QByteArray("[Server]\n;Host=old\n  ; Port=2\n") << "Server" << "Host" << "dflt";
    QTest::newRow("comment before the key")
        << QByteArray("[Server]\n;Host=old\nHost=new\n") << "Server" << "Host" << "new";
    QTest::newRow("CRLF") << QByteArray("[Other]\r\nA=1\r\n[Server]\r\nHost=db\r\nPort=2\r\n") << "Server" << "Host"
                          << "db";
    // The carriage return belongs to the line end. Were it taken as part of the value, this would
    // read as "\r" instead of empty.
    QTest::newRow("CRLF, empty value") << QByteArray("[Server]\r\nHost=\r\n") << "Server" << "Host" << "";
    QTest::newRow("no line end at the end") << QByteArray("[Server]\nHost=db") << "Server" << "Host" << "db";
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[Server]\nHost=Åsa Öberg\n") << "Server" << "Host"
                                    << QString::fromUtf8("Åsa Öberg");
    // Only the file's first bytes are a byte order mark; elsewhere U+FEFF is part of the text.
    QTest::newRow("section name starting with U+FEFF")
        << QByteArray("[\xEF\xBB\xBFServer]\nHost=a\n") << QStringLiteral(u"\uFEFFServer") << "Host" << "a";
    QTest::newRow("U+FEFF is not dropped from a section name")
        << QByteArray("[\xEF\xBB\xBFServer]\nHost=a\n") << "Server" << "Host" << "dflt";
    // The literal is split before "db" because d and b are hex digits and would otherwise be read
    // as part of the \xBF escape.
    QTest::newRow("value starting with U+FEFF")
        << QByteArray("[Server]\nHost=\xEF\xBB\xBF" "db\n") << "Server" << "Host" << QStringLiteral(u"\uFEFFdb");
    QTest::newRow("line without '='") << QByteArray("[Server]\nHost\n") << "Server" << "Host" << "dflt";
    // An opening bracket is enough to end Server, so Host=a below the broken header must not be
    // found in it.
    QTest::newRow("header without ']' ends the section above")
        << QByteArray("[Server]\n[Other\nHost=a\n") << "Server" << "Host" << "dflt";
    // The content starts with a NUL, so without bytes() the array would be empty. The junk lines
    // before and after the header must not hide the key.
    QTest::newRow("binary bytes and NULs around the key")
        << bytes("\x00\x01\xff\xfe\n\x89PNG\r\n\x1a\n[Server]\n\x00junk\x7f\nHost=db\n\x00\x00") << "Server" << "Host"
        << "db";
    QTest::newRow("NUL ends the value") << bytes("[Server]\nHost=d\x00" "b\n") << "Server" << "Host" << "d";
    QTest::newRow("invalid UTF-8 in the value")
        << bytes("[Server]\nHost=a\xff\xc3" "b\n") << "Server" << "Host" << QString::fromUtf8("a\xff\xc3" "b");
    // 1 << 20 is 1048576 bytes. The long line has to be passed over as one line, with the search
    // going on after it.
    QTest::newRow("a 1 MB line before the key")
        << QByteArray("[Server]\n" + QByteArray(1 << 20, 'x') + "\nHost=db\n") << "Server" << "Host" << "db";
    QTest::newRow("a 1 MB key line of another key")
        << QByteArray("[Server]\nOther=" + QByteArray(1 << 20, '=') + "\nHost=db") << "Server" << "Host" << "db";
}

void TestIniFile::reads()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    if (!content.isNull())
        put("Tarmelo.ini", content);
    // The default differs from each value stored in the rows, so falling back to it can't be
    // mistaken for reading an empty or real value.
    const QString got = persist::IniFile(file("Tarmelo.ini")).readString(section, key, "dflt");
    QCOMPARE(got, expected);
}

void TestIniFile::writes_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file yet
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // With no line end in the file to follow, new lines get CRLF. Files that already have line
    // ends keep their own kind, as the rows below show.
    QTest::newRow("new file") << QByteArray() << "Server" << "Host" << "db" << QByteArray("[Server]\r\nHost=db\r\n");
    QTest::newRow("empty file") << QByteArray("") << "Server" << "Host" << "db"
                                << QByteArray("[Server]\r\nHost=db\r\n");

    const QByteArray mixed = "; Tarmelo\n\n[Other]\nHost=keep\n\n[Server]\n; the host\n  HOST = old  \nPort=5\n\n"
                             "[Last]\nx=1\n";
    // Only the value changes: "  HOST = old  " becomes "  HOST = new". The indent, the key's
    // spelling and the blanks around '=' stay, the blanks after the old value go, and Host=keep in
    // Other is untouched.
    QTest::newRow("replace in place") << mixed << "Server" << "Host" << "new"
                                      << QByteArray(mixed).replace("HOST = old  ", "HOST = new");
    QByteArray mixedCrLf = mixed;
    mixedCrLf.replace("\n", "\r\n");
    QTest::newRow("replace in place, CRLF") << mixedCrLf << "Server" << "Host" << "new"
                                            << QByteArray(mixedCrLf).replace("HOST = old  ", "HOST = new");
    // The names are matched without regard to case, but the file keeps its own spelling: writing
    // server/host leaves [Server] and Host.
    QTest::newRow("replace empty value") << QByteArray("[Server]\nHost=\nPort=5\n") << "server" << "host" << "db"
                                         << QByteArray("[Server]\nHost=db\nPort=5\n");
    QTest::newRow("replace with empty value") << QByteArray("[Server]\nHost=db\n") << "Server" << "Host" << ""
                                              << QByteArray("[Server]\nHost=\n");
    QTest::newRow("replace the first of two") << QByteArray("[Server]\nHost=1\nHost=2\n") << "Server" << "Host"
                                              << "3" << QByteArray("[Server]\nHost=3\nHost=2\n");
    // A replaced last line doesn't gain a line end it did not have. Appending a key after such a
    // line does add one, as a later row shows.
    QTest::newRow("replace, last line without line end")
        << QByteArray("[Server]\nHost=1") << "Server" << "Host" << "2" << QByteArray("[Server]\nHost=2");
    QTest::newRow("BOM kept") << QByteArray("\xEF\xBB\xBF[Server]\nHost=a\n") << "Server" << "Host" << "b"
                              << QByteArray("\xEF\xBB\xBF[Server]\nHost=b\n");

    // A new key goes below the section's last key and above the blank lines, so Port=5 follows
    // Host=db and the gap before [Other] keeps its two empty lines.
    QTest::newRow("append to a section that is not the last")
        << QByteArray("[Server]\nHost=db\n\n\n[Other]\nx=1\n") << "Server" << "Port" << "5"
        << QByteArray("[Server]\nHost=db\nPort=5\n\n\n[Other]\nx=1\n");
    QTest::newRow("append, CRLF") << QByteArray("[Server]\r\nHost=db\r\n\r\n[Other]\r\nx=1\r\n") << "Server"
                                  << "Port" << "5"
                                  << QByteArray("[Server]\r\nHost=db\r\nPort=5\r\n\r\n[Other]\r\nx=1\r\n");
    // The comment stays next to the header it leads into, because the new key follows the last key
    // and not the last line of the section.
    QTest::newRow("append before a comment leading into the next section")
        << QByteArray("[Server]\nHost=db\n\n; other things\n[Other]\n") << "Server" << "Port" << "5"
        << QByteArray("[Server]\nHost=db\nPort=5\n\n; other things\n[Other]\n");
    QTest::newRow("append to an empty section") << QByteArray("[Server]\n[Other]\nx=1\n") << "Server" << "Port"
                                                << "5" << QByteArray("[Server]\nPort=5\n[Other]\nx=1\n");
    // A commented-out key is neither replaced nor counted as a key. The section therefore has
    // none, and the new line goes directly below the header.
    QTest::newRow("append when only a commented-out key is there")
        << QByteArray("[Server]\n;Host=old\n") << "Server" << "Host" << "new"
        << QByteArray("[Server]\nHost=new\n;Host=old\n");
    // The unfinished line must be ended first, or the result would be the single line
    // "Host=dbPort=5".
    QTest::newRow("append, last line without line end")
        << QByteArray("[Server]\nHost=db") << "Server" << "Port" << "5" << QByteArray("[Server]\nHost=db\nPort=5\n");
    // The key must go to the first section, since reading looks no further than that one.
    QTest::newRow("append to the first of two sections of that name")
        << QByteArray("[Server]\nHost=db\n[Server]\n") << "Server" << "Port" << "5"
        << QByteArray("[Server]\nHost=db\nPort=5\n[Server]\n");

    // A new section is set off from the text above by one blank line. If the file already ends in
    // a blank line, as two rows below, no second one is added.
    QTest::newRow("new section") << QByteArray("[Other]\nx=1\n") << "Server" << "Host" << "db"
                                 << QByteArray("[Other]\nx=1\n\n[Server]\nHost=db\n");
    QTest::newRow("new section, CRLF") << QByteArray("[Other]\r\nx=1\r\n") << "Server" << "Host" << "db"
                                       << QByteArray("[Other]\r\nx=1\r\n\r\n[Server]\r\nHost=db\r\n");
    QTest::newRow("new section after a blank line") << QByteArray("[Other]\nx=1\n\n") << "Server" << "Host" << "db"
                                                    << QByteArray("[Other]\nx=1\n\n[Server]\nHost=db\n");
    QTest::newRow("new section, last line without line end")
        << QByteArray("[Other]\nx=1") << "Server" << "Host" << "db"
        << QByteArray("[Other]\nx=1\n\n[Server]\nHost=db\n");
    // A key of the same name elsewhere is not taken for this one: Host in Other stays as it is and
    // Server gets its own.
    QTest::newRow("new section, the key is in another one")
        << QByteArray("[Other]\nHost=a\n") << "Server" << "Host" << "db"
        << QByteArray("[Other]\nHost=a\n\n[Server]\nHost=db\n");
    QTest::newRow("replace in a section whose name starts with U+FEFF")
        << QByteArray("[\xEF\xBB\xBFServer]\nHost=a\n") << QStringLiteral(u"\uFEFFServer") << "Host" << "db"
        << QByteArray("[\xEF\xBB\xBFServer]\nHost=db\n");
    // Blanks and tabs around the names are dropped before writing. Reading trims names in the file
    // too, so the key can be found again.
    QTest::newRow("names trimmed") << QByteArray() << " Server " << "\tHost " << "db"
                                   << QByteArray("[Server]\r\nHost=db\r\n");
    // Bytes that are not valid text must come through unchanged, which would fail if the whole
    // file were decoded and encoded again. The last line also stays without a line end.
    QTest::newRow("binary bytes kept") << bytes("\x00\xff\n[Server]\nHost=old\n\x00\x01") << "Server" << "Host" << "new"
                                       << bytes("\x00\xff\n[Server]\nHost=new\n\x00\x01");
    QTest::newRow("a 1 MB line kept") << QByteArray("[Server]\n" + QByteArray(1 << 20, 'x') + "\nHost=old")
                                      << "Server" << "Host" << "new"
                                      << QByteArray("[Server]\n" + QByteArray(1 << 20, 'x') + "\nHost=new");
    QTest::newRow("UTF-8") << QByteArray() << QString::fromUtf8("Schütze") << "Name" << QString::fromUtf8("Åsa Öberg")
                           << QByteArray("[Schütze]\r\nName=Åsa Öberg\r\n");
}

void TestIniFile::writes()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    if (!before.isNull())
        put("Tarmelo.ini", before);
    persist::IniFile(file("Tarmelo.ini")).writeString(section, key, value);
    QCOMPARE(contentOf("Tarmelo.ini"), after);
    // Hidden entries are listed too, so that a helper file left beside the target by the write
    // would show up.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"Tarmelo.ini"});
}

void TestIniFile::readsBackWhatItWrote()
{
    put("Tarmelo.ini", "; kept\r\n[Server]\r\nHost=old\r\n");
    persist::IniFile ini(file("Tarmelo.ini"));
    ini.writeString("Server", "Host", "db.example.org");
    ini.writeString("Server", "Port", "12005");
    ini.writeString("Login", "User", QString::fromUtf8("Åsa Öberg"));
    ini.writeString("Login", "Remember", "");
    // Changes the Port line written above from 12005 to 12006 instead of adding a second key. The
    // line keeps the spelling Port, as the final content shows.
    ini.writeString("server", "PORT", "12006");

    // A second object has to take the values from the file, not from anything the first may still
    // hold.
    const persist::IniFile again(file("Tarmelo.ini"));
    QCOMPARE(again.readString("Server", "Host", "dflt"), "db.example.org");
    QCOMPARE(again.readString("Server", "Port", "dflt"), "12006");
    QCOMPARE(again.readString("Login", "User", "dflt"), QString::fromUtf8("Åsa Öberg"));
    QCOMPARE(again.readString("Login", "Remember", "dflt"), "");
    // The old line is replaced in place, Port follows it, and Login comes after one blank line.
    // Remember= is stored although its value is empty, and reads back as empty rather than as the
    // default.
    QCOMPARE(contentOf("Tarmelo.ini"),
             QByteArray("; kept\r\n[Server]\r\nHost=db.example.org\r\nPort=12006\r\n\r\n[Login]\r\n"
                        "User=Åsa Öberg\r\nRemember=\r\n"));
}

void TestIniFile::folders_data()
{
    QTest::addColumn<QString>("path"); // inside the temporary folder, which holds a regular file "afile"
    QTest::addColumn<bool>("createFolders");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("missing folder") << "ORVEK/sub/Tarmelo.ini" << false << false;
    QTest::newRow("missing folders created") << "ORVEK/sub/Tarmelo.ini" << true << true;
    QTest::newRow("folder exists, creation on") << "Tarmelo.ini" << true << true;
    // afile is a regular file, so no folder can be made below it. Allowing creation in the next
    // row must not change the outcome or the file.
    QTest::newRow("through a regular file") << "afile/ORVEK/Tarmelo.ini" << false << false;
    QTest::newRow("through a regular file, creation on") << "afile/ORVEK/Tarmelo.ini" << true << false;
    QTest::newRow("the path is a folder") << "adir" << true << false;
}

void TestIniFile::folders()
{
    QFETCH(QString, path);
    QFETCH(bool, createFolders);
    QFETCH(bool, succeeds);
    put("afile", "not a folder\n");
    QVERIFY(QDir(dir->path()).mkdir("adir"));

    persist::IniFile ini(file(path));
    ini.setCreateMissingFolders(createFolders);
    try {
        ini.writeString("Server", "Host", "db");
        QVERIFY2(succeeds, "the write did not fail");
        QCOMPARE(ini.readString("Server", "Host", "dflt"), "db");
    } catch (const persist::Error& e) {
        QVERIFY2(!succeeds, qPrintable(e.message()));
        QCOMPARE(e.message(), "Unable to write to " + QDir::toNativeSeparators(file(path)));
        // Without permission to create folders, a failed write must not leave ORVEK behind.
        QVERIFY(!QFileInfo::exists(file("ORVEK")));
        QCOMPARE(contentOf("afile"), "not a folder\n");
    }
}

void TestIniFile::errorNamesTheFullPath()
{
    put("afile", "");
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
    // Restores the working folder on each way out, including the early return of a failed
    // QCOMPARE. Otherwise later tests would run inside a folder that is about to be removed.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    const QString relative = QString::fromUtf8("afile/Bogenschützen/Tarmelo.ini");
    persist::IniFile ini(relative);
    try {
        ini.writeString("Server", "Host", "db");
        QFAIL("the write did not fail");
    } catch (const persist::Error& e) {
        // Built from currentPath() because the system may report the folder under another spelling
        // than dir->path(), for instance when a symbolic link leads to it.
        const QString expected = "Unable to write to " + QDir::toNativeSeparators(QDir::currentPath() + "/" + relative);
        QCOMPARE(e.message(), expected);
        // what() carries the same message as UTF-8 bytes, checked here with the non-ASCII folder
        // name.
        QCOMPARE(QByteArray(e.what()), expected.toUtf8());
    }
    // Only the message uses the full path. path() still returns the relative one it was given.
    QCOMPARE(ini.path(), relative);
}

void TestIniFile::failedWriteKeepsTheFile_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("diskFull");

    // 8000 characters are well past the 4096 byte limit set for this row, so the new content can't
    // be written whole.
    QTest::newRow("disk full") << "Host" << QString(8000, 'x') << true;
    // Written as it is, this value would start a new section and push Port=5 out of Server.
    QTest::newRow("line break in the value") << "Host" << "db\n[Other]" << false;
    // Such a line would be read back as key Ho with the value "st=db", so the write is refused.
    QTest::newRow("'=' in the key") << "Ho=st" << "db" << false;
    // The blank is trimmed away, which leaves no name to write.
    QTest::newRow("empty key") << " " << "db" << false;
}

void TestIniFile::failedWriteKeepsTheFile()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, diskFull);
    const QByteArray original = "[Server]\nHost=old\nPort=5\n";
    put("Tarmelo.ini", original);

    // A file size limit fails the write part way, as a full disk would.
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code under test can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (diskFull) {
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        small.rlim_cur = 4096;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    }
    // The message is kept for later, because a failed comparison returns at once and would leave
    // the limit and signal handler changed for the following rows.
    QString message;
    try {
        persist::IniFile(file("Tarmelo.ini")).writeString("Server", key, value);
    } catch (const persist::Error& e) {
        message = e.message();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(message, "Unable to write to " + QDir::toNativeSeparators(file("Tarmelo.ini")));
    // The old bytes must be complete even after a write that stopped part way, and the check below
    // finds no partial file next to them.
    QCOMPARE(contentOf("Tarmelo.ini"), original);
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"Tarmelo.ini"});
}

void TestIniFile::neverWrittenThroughALink_data()
{
    QTest::addColumn<bool>("dangling"); // the link leads to nothing (yet)
    QTest::newRow("a link to a file") << false;
    QTest::newRow("a link to nothing") << true;
}

void TestIniFile::neverWrittenThroughALink()
{
    // The write would replace, or make, what the link leads to: another file of the user's, or
    // a file the link's maker chose.
    QFETCH(bool, dangling);
    const QByteArray original = "[Server]\nHost=old\n";
    if (!dangling)
        put("target", original);
    // Makes Tarmelo.ini a symbolic link to target. The link can be made even if target doesn't
    // exist, which is what the dangling row relies on.
    QVERIFY(QFile::link(file("target"), file("Tarmelo.ini")));
    persist::IniFile ini(file("Tarmelo.ini"));
    if (!dangling)
        QCOMPARE(ini.readString("Server", "Host", "dflt"), "old"); // reading follows it
    QString message;
    try {
        ini.writeString("Server", "Host", "new");
    } catch (const persist::Error& e) {
        message = e.message();
    }
    QCOMPARE(message, "Unable to write to " + QDir::toNativeSeparators(file("Tarmelo.ini")));
    // For the dangling link the marker from contentOf proves that the write did not create the
    // file it points to.
    QCOMPARE(contentOf("target"), dangling ? QByteArray("<no file>") : original);
    // The link itself must survive too, not be replaced by a regular file of that name.
    QVERIFY(QFileInfo(file("Tarmelo.ini")).isSymLink());
}

void TestIniFile::tooLargeIsDamaged_data()
{
    QTest::addColumn<qint64>("size"); // of the file, its keys first
    QTest::addColumn<bool>("sparse"); // only the keys written, the rest a hole
    QTest::addColumn<bool>("damaged");

    constexpr qint64 limit = 4096;
    // The limit is inclusive: 4096 bytes are still read, 4097 count as damaged.
    QTest::newRow("at the limit") << limit << false << false;
    QTest::newRow("a byte past it") << limit + 1 << false << true;
    // Read whole, this one would take 64 GiB of memory.
    QTest::newRow("64 GiB") << (qint64(64) << 30) << true << true;
}

void TestIniFile::tooLargeIsDamaged()
{
    QFETCH(qint64, size);
    QFETCH(bool, sparse);
    QFETCH(bool, damaged);
    const QByteArray keys = "[Server]\nHost=old\nPort=5\n";
    {
        // The inner block closes the file at its end, so that buffered bytes are on disk before
        // the size is checked and IniFile opens it.
        QFile f(file("Tarmelo.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(keys);
        // Resizing extends the file without writing the added bytes. The other rows are filled
        // with line ends: the keys take 25 bytes, so 4071 more make 4096.
        if (sparse)
            QVERIFY(f.resize(size));
        else
            f.write(QByteArray(size - keys.size(), '\n'));
    }
    QCOMPARE(QFileInfo(file("Tarmelo.ini")).size(), size);
    persist::IniFile ini(file("Tarmelo.ini"));
    // Must equal the limit used in the data rows, which are placed exactly at it and one byte past
    // it.
    ini.setMaxFileSize(4096);
    QCOMPARE(ini.readString("Server", "Host", "dflt"), damaged ? "dflt" : "old");
    // Asked after a read. A damaged file raises no error there but gives the default, and this
    // flag is how a caller can tell it from a missing key.
    QCOMPARE(ini.isTooLarge(), damaged);

    // A write over a damaged file starts it anew, with nothing of the old one.
    ini.writeString("Server", "Host", "new");
    QCOMPARE(ini.readString("Server", "Host", "dflt"), "new");
    // Port tells the two cases apart: it survives a normal write, but is gone once a damaged file
    // has been started anew.
    QCOMPARE(ini.readString("Server", "Port", "dflt"), damaged ? "dflt" : "5");
    if (damaged)
        QCOMPARE(contentOf("Tarmelo.ini"), QByteArray("[Server]\r\nHost=new\r\n"));
    // The flag follows the new file. At the limit, "new" is as long as "old", so the size stays at
    // 4096 and is still accepted.
    QVERIFY(!ini.isTooLarge());
}

// Runs without any application object, so these tests also show that IniFile works without one.
QTEST_APPLESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
