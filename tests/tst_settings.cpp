// The per-user settings object: its component text, the binary stream, and where it is kept.
#include "data/dtmVnos.h"
#include "platform/persist/componentstream.h"
#include "shell/objNastavi.h"
#include "shell/startup.h"
#include "ui/frmVnos.h"
#include "tests/support/recordingreporter.h"
#include "tests/support/testserver.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the store anew on each call. A change made through the returned object is written at the
// latest when that object is destroyed, so a one-line store().setValue(...) has reached the disk
// by the next statement. Qt's fallbacks stay on here: value() also looks in the organisation's and
// the system's files, which fallbackStoresNotRead relies on.
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velmorin", "ORVEK WEB");
}

// The folder named after the organisation, which holds the store's file. Tests delete it whole to
// get a state with no store, since clear() in init() empties the store without taking the folder
// away.
QString storeFolder()
{
    return QFileInfo(store().fileName()).absolutePath();
}

// Puts raw bytes in place of the store's file, past QSettings, so that damaged content arrives
// unescaped and unrepaired. A QVERIFY that fails here records the failure but returns from this
// helper alone; the calling test runs on.
void writeStoreFile(const QByteArray& content)
{
    const QString path = store().fileName();
    // The folder may have been removed by an earlier test, and open() does not create folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Gives an empty array both for a file that cannot be opened and for an empty one, so compare it
// with content that is known not to be empty.
QByteArray storeFile()
{
    QFile file(store().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of the README's example of the store's file, as a user would copy them.
QByteArray readmeStoreExample()
{
    // The path is fixed at build time by the macro, so the test does not depend on the folder it
    // is run from.
    QFile readme(TARMELO_SOURCE_DIR "/README.md");
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    // Both lines must stand directly below one another, indented by exactly four spaces as a
    // Markdown code block. The captures leave the indent out, because in the store's file the
    // lines start at the margin.
    const QRegularExpressionMatch m =
        QRegularExpression(R"(\n    (\[General\])\n    (Nastavitve=[^\n]*)\n)").match(text);
    return m.hasMatch() ? (m.captured(1) + "\n" + m.captured(2) + "\n").toUtf8() : QByteArray();
}

// Outcome of one call of runSettingsOption. An empty exitCode means that the arguments held no
// settings option and the program should start normally; 0 is done, 1 a store that could not be
// written, 2 wrong arguments.
struct OptionRun {
    std::optional<int> exitCode;
    QString out;
    QString err;
};

OptionRun runOption(const QStringList& arguments)
{
    OptionRun run;
    // The streams write into the strings of run, so run is declared before them and outlives them.
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.exitCode = runSettingsOption(arguments, out, err);
    return run;
}

} // namespace

// Qt Test runs init() before each test function and again before each of its data rows, so no row
// sees a value that an earlier row stored. A _data function fills the table for the test of the
// same name, and QFETCH picks a column by its name and exact type.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void componentText_data();
    void componentText();
    void badTextChangesNothing_data();
    void badTextChangesNothing();
    void characterCodes_data();
    void characterCodes();
    void binaryStream();
    void readConfig_data();
    void readConfig();
    void storedValueOverridesServer();
    void damagedStoreStartsWithFileSettings_data();
    void damagedStoreStartsWithFileSettings();
    void startWithoutStoreLeavesNone();
    void readmeExampleReads();
    void serverOption_data();
    void serverOption();
    void serverDefaultOption();
    void optionsOfTheProgram();
    void fallbackStoresNotRead_data();
    void fallbackStoresNotRead();
    void storeNeverWrittenThroughALink_data();
    void storeNeverWrittenThroughALink();
    void relativeXdgFolderIgnored_data();
    void relativeXdgFolderIgnored();
};

void TestSettings::init()
{
    // Clears the user's own store alone. Values in the fallback files are out of its reach, so a
    // test that writes one has to remove it itself.
    store().clear();
}

void TestSettings::componentText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    // A property that the text leaves out keeps its default: no RemoteHost here, so the host stays
    // empty.
    QTest::newRow("only the port") << "object Nastavitve: TNastavitve\n  DBSrvPort = 12006\nend" << "Nastavitve" << ""
                                   << 12006;
    // Keywords, class and property names are matched without regard to case, while the object's
    // name keeps the spelling of the text.
    QTest::newRow("other letter case") << "OBJECT n: tnastavitve\n remotehost = 'db.example.org'\n DBSRVPORT = 1\nEND"
                                       << "n" << "db.example.org" << 1;
    QTest::newRow("other class name") << "object X: TDrugo RemoteHost = 'a' end" << "X" << "a" << 0;
    // With no colon the single word is the class, and the object's name is left empty.
    QTest::newRow("header with only a class") << "object TNastavitve\nRemoteHost='h'\nend" << "" << "h" << 0;
    // Parts that touch are joined, and so are parts linked by a plus sign. 'a''b' gives a'b, #99
    // is c, 'd' follows, then 'e' and #269, which is č: together a'bcdeč.
    QTest::newRow("parts, codes and doubled quotes") << "object o: T\n RemoteHost = 'a''b'#99'd' + 'e'#269\nend"
                                                      << "o" << "a'bcdeč" << 0;
    QTest::newRow("hexadecimal") << "object o: T DBSrvPort = $7FFFFFFF end" << "o" << "" << 2147483647;
    // The LL suffix makes the literal 64 bits wide before the minus sign is applied; the result is
    // then exactly the lowest 32-bit number.
    QTest::newRow("lowest") << "object o: T DBSrvPort = -2147483648 end" << "o" << "" << int(-2147483648LL);
    QTest::newRow("blanks and line breaks anywhere")
        << "object\n o\n :\n T\n\n RemoteHost\n =\n 'x'\n +\n 'y'\n end" << "o" << "xy" << 0;
    // Reading stops at the object's end, so the open bracket and quote after it raise no error.
    QTest::newRow("text after end ignored") << "object o: T DBSrvPort = 5 end garbage ( ' #" << "o" << "" << 5;
    QTest::newRow("in text order, the last wins") << "object o: T DBSrvPort = 5 DBSrvPort = 6 end" << "o" << "" << 6;
}

void TestSettings::componentText()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(int, port);
    TNastavitve s;
    s.LoadSettingsFromText(text);
    QCOMPARE(s.objectName(), name);
    QCOMPARE(s.RemoteHost(), host);
    QCOMPARE(s.DBSrvPort(), port);
}

// Each row gives a broken text, the line the error must name (counted from 1) and a piece of its
// message. Several rows put a valid property before the broken one, to show that nothing is
// applied until the whole text has been read.
void TestSettings::badTextChangesNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");

    QTest::newRow("no end") << "object o: T\nRemoteHost = 'a'\n" << 3 << "end is missing";
    QTest::newRow("not an object") << "objekt o: T end" << 1 << "object";
    QTest::newRow("unknown property") << "object o: T\nRemoteHost = 'a'\nPort = 5\nend" << 3 << "no property Port";
    QTest::newRow("text for a number") << "object o: T\n\nDBSrvPort = '5'\nend" << 3 << "DBSrvPort takes a whole number";
    QTest::newRow("number for a text") << "object o: T\nRemoteHost = 5\nend" << 2 << "RemoteHost takes a text";
    // Quoted parts join only when they touch or have a plus sign between them. After the blank the
    // value 'a' is complete, so the reader looks for the next property or the end and meets a
    // quote.
    QTest::newRow("blank between parts") << "object o: T\nRemoteHost = 'a' 'b'\nend" << 2 << "property name or end";
    QTest::newRow("unterminated quote") << "object o: T\nRemoteHost = 'a\nend" << 2 << "must end on its line";
    QTest::newRow("NUL inside a quote") << QString::fromUtf8("object o: T\nRemoteHost = 'a\0b'\nend", 36) << 2
                                        << "must end on its line";
    QTest::newRow("code without digits") << "object o: T\nRemoteHost = #\nend" << 2 << "character code";
    QTest::newRow("above the range") << "object o: T\nDBSrvPort = 2147483648\nend" << 2 << "32-bit range";
    QTest::newRow("below the range") << "object o: T\nDBSrvPort = -2147483649\nend" << 2 << "32-bit range";
    // Hexadecimal is read as a plain positive number, not as a bit pattern: $80000000 is
    // 2147483648, one too many, and does not turn into the lowest negative number.
    QTest::newRow("hexadecimal just above the range") << "object o: T\nDBSrvPort = $80000000\nend" << 2 << "32-bit range";
    QTest::newRow("hexadecimal, all bits") << "object o: T\nDBSrvPort = $FFFFFFFF\nend" << 2 << "32-bit range";
    QTest::newRow("hexadecimal too long") << "object o: T\nDBSrvPort = $100000000\nend" << 2 << "32-bit range";
    // Names go into the binary stream behind a single length byte, as binaryStream shows, so 255
    // characters is the longest name that fits.
    QTest::newRow("property name of 256 characters")
        << "object o: T\nRemoteHost = 'a'\n" + QString(256, u'D') + " = 1\nend" << 3 << "at most 255 characters";
    QTest::newRow("object name of 256 characters") << "object " + QString(256, u'o') + ": T\nend" << 1
                                                   << "at most 255 characters";
    QTest::newRow("no equals sign") << "object o: T\nRemoteHost 'a'\nend" << 2 << "'=' expected";
}

void TestSettings::badTextChangesNothing()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(QString, says);
    TNastavitve s;
    // A name other than the default shows whether the failed load touched the object; host and
    // port are compared with their defaults instead.
    s.setObjectName("before");
    try {
        s.LoadSettingsFromText(text);
        // Reached when no error was thrown. An exception of another type is not caught below and
        // fails the test as well.
        QFAIL("the text was taken");
    } catch (const persist::ComponentError& e) {
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
        QCOMPARE(e.line(), line);
    }
    QCOMPARE(s.objectName(), "before");
    QCOMPARE(s.RemoteHost(), QString());
    QCOMPARE(s.DBSrvPort(), 0);
}

void TestSettings::characterCodes_data()
{
    QTest::addColumn<QString>("value");  // of RemoteHost
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("host");

    // Builds the expected text from a code point. A code above 0xFFFF becomes two UTF-16 units,
    // which is how a QString holds it.
    const auto of = [](char32_t code) { return QString::fromUcs4(&code, 1); };
    // A surrogate is half of a character, never a character of its own.
    QTest::newRow("55295, below the surrogates") << "#55295" << true << of(0xD7FF);
    QTest::newRow("55296, the first high surrogate") << "#55296" << false << "";
    QTest::newRow("56319, the last high surrogate") << "#56319" << false << "";
    QTest::newRow("56320, the first low surrogate") << "#56320" << false << "";
    QTest::newRow("57343, the last low surrogate") << "#57343" << false << "";
    QTest::newRow("57344, above the surrogates") << "#57344" << true << of(0xE000);
    QTest::newRow("a surrogate after a quoted part") << "'a'#57343" << false << "";
    // 55357 and 56832 are 0xD83D and 0xDE00, the UTF-16 halves of 128512. The character is
    // accepted as that one code two rows below, but not as two halves, because each code is judged
    // by itself.
    QTest::newRow("a pair written as two codes") << "#55357#56832" << false << "";
    QTest::newRow("128512, beyond 16 bits") << "#128512" << true << of(0x1F600);
    // 1114111 is 0x10FFFF, where Unicode ends; the next row is one above it.
    QTest::newRow("1114111, the last character") << "#1114111" << true << of(0x10FFFF);
    QTest::newRow("1114112, beyond the last") << "#1114112" << false << "";
}

void TestSettings::characterCodes()
{
    QFETCH(QString, value);
    QFETCH(bool, taken);
    QFETCH(QString, host);
    TNastavitve s;
    s.setObjectName("before");
    try {
        // The value stands on the second line of the text, hence the line number 2 expected from
        // the error.
        s.LoadSettingsFromText("object o: T\nRemoteHost = " + value + "\nend");
        // Should a refused code be taken after all, the failure message lists the UTF-16 units in
        // hexadecimal, since half a character cannot be printed readably.
        QStringList units;
        for (const QChar c : s.RemoteHost())
            units << QString::number(c.unicode(), 16);
        QVERIFY2(taken, qPrintable("taken as UTF-16 " + units.join(u' ')));
        QCOMPARE(s.RemoteHost(), host);
    } catch (const persist::ComponentError& e) {
        // A refusal is right only for rows with taken false. It must also name the character code
        // and leave the object as it was, name included.
        QVERIFY2(!taken, qPrintable(e.message()));
        QVERIFY2(e.message().contains("character code"), qPrintable(e.message()));
        QCOMPARE(e.line(), 2);
        QCOMPARE(s.objectName(), "before");
        QCOMPARE(s.RemoteHost(), QString());
    }
}

void TestSettings::binaryStream()
{
    // The signature, class and object name, each property's name and typed value, two end markers.
    const QByteArray expected("TPF0\x01T\x01o\x0A" "RemoteHost\x06\x02" "ab\x09" "DBSrvPort\x03\x2c\x01\x00\x00", 38);
    // 300 is 0x012C and appears as the bytes 2c 01, low byte first. The expected literal is split
    // before "ab" and "DBSrvPort" because their first letters are hexadecimal digits and would
    // otherwise be drawn into the escape before them.
    QCOMPARE(persist::componentTextToBinary("object o: T\nRemoteHost = 'ab'\nDBSrvPort = 300\nend"), expected);
    // Beyond ASCII as UTF-16.
    const QByteArray wide = persist::componentTextToBinary("object o: T RemoteHost = 'č' end");
    // The length 1 takes four bytes, then č, U+010D, follows as 0d 01. The size 7 is given
    // explicitly because the literal contains zero bytes and would otherwise be cut at the first
    // one.
    QVERIFY(wide.contains(QByteArray("\x12\x01\x00\x00\x00\x0d\x01", 7)));
}

// ReadConfig answers with a message when the stored value is unusable and with an empty string
// otherwise. A missing or empty value counts as no problem and gives the defaults, an empty host
// and port 0.
void TestSettings::readConfig_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: no value at all
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("problem");

    QTest::newRow("missing") << QVariant() << "" << 0 << false;
    QTest::newRow("empty") << QVariant(QString()) << "" << 0 << false;
    QTest::newRow("set") << QVariant("object Nastavitve: TNastavitve\n  RemoteHost = 'db.example.org'\n  DBSrvPort = 12010\nend")
                         << "db.example.org" << 12010 << false;
    QTest::newRow("not text") << QVariant(QStringList{"a", "b"}) << "" << 0 << true;
    QTest::newRow("broken text") << QVariant("object o: T\nRemoteHost = 'a'") << "" << 0 << true;
    QTest::newRow("bytes with NULs") << QVariant(QByteArray("\x00\x01object\xff", 9)) << "" << 0 << true;
    QTest::newRow("a number") << QVariant(12006) << "" << 0 << true;
    // -1 fits 32 bits, so the text itself loads without error; it is ReadConfig that refuses it as
    // a port. The valid host beside it is dropped too, so a half-usable value never mixes with the
    // defaults.
    QTest::newRow("port below 1") << QVariant("object o: T\nRemoteHost = 'db.example.org'\nDBSrvPort = -1\nend") << ""
                                  << 0 << true;
    QTest::newRow("port above 65535") << QVariant("object o: T\nRemoteHost = 'db.example.org'\nDBSrvPort = 70000\nend")
                                      << "" << 0 << true;
    // 65535 is the last valid port, and the missing host is no problem: either property may be set
    // without the other.
    QTest::newRow("highest port") << QVariant("object o: T\nDBSrvPort = 65535\nend") << "" << 65535 << false;
    QTest::newRow("NUL inside the text") << QVariant(QString::fromUtf8("object o: T\nRemoteHost = 'a\0b'\nend", 36))
                                         << "" << 0 << true;
}

void TestSettings::readConfig()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, problem);
    // An invalid variant stands for a value that is not there, so nothing is written for that row.
    if (stored.isValid()) {
        // The block ends the life of this object, which puts the value on disk before ReadConfig
        // looks for it.
        auto s = store();
        s.setValue("Nastavitve", stored);
    }
    TNastavitve settings;
    const QString message = settings.ReadConfig();
    QCOMPARE(!message.isEmpty(), problem);
    QCOMPARE(settings.RemoteHost(), host);
    QCOMPARE(settings.DBSrvPort(), port);
}

void TestSettings::storedValueOverridesServer()
{
    // The file names a wrong port and host; the stored settings put both right. The password
    // file's line names what is actually used.
    QTemporaryDir dir;
    // The real test server's settings. Their port is the one the stored text has to bring back in
    // place of the file's port 1.
    const auto base = testserver::settings();
    const QString ini = testserver::writeSettings(dir.path(), {{"Port", "1"}, {"Host", "db.invalid"}}, "x");
    QFile pgpass(dir.filePath("client.pgpass"));
    QVERIFY(pgpass.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // PostgreSQL's password file matches a line by host:port:database:user. With the stored host
    // and port in it, the login finds its password only if the connection really uses those two.
    pgpass.write(QStringLiteral("127.0.0.1:%1:Archery:tarmelo:%2\n").arg(base.port).arg(testserver::clientPassword()).toUtf8());
    // Closed now so that the line is on disk when the connection looks for the password.
    pgpass.close();
    store().setValue("Nastavitve", QStringLiteral("object Nastavitve: TNastavitve\n  RemoteHost = '127.0.0.1'\n"
                                                  "  DBSrvPort = %1\nend")
                                       .arg(base.port));
    // Stands in for the message box. It is declared before the application, which holds a pointer
    // to it, and therefore outlives it.
    RecordingReporter box;
    Tarmelo app({ini, &box, {}});
    app.start();
    QCOMPARE(box.shown, QStringList{});
    QCOMPARE(app.dmVnos()->DBISAMSession.settings().host, "127.0.0.1");
    QCOMPARE(app.dmVnos()->DBISAMSession.settings().port, base.port);
    // An open table proves that the connection was made, not just that the settings were copied.
    QVERIFY(app.dmVnos()->tblKat.isOpen());
    app.shutdown();
}

void TestSettings::damagedStoreStartsWithFileSettings_data()
{
    QTest::addColumn<QByteArray>("content"); // of the store's file
    QTest::addColumn<bool>("reported");
    QTest::addColumn<QString>("says");

    QTest::newRow("binary bytes and NULs") << QByteArray("\x89\x00\xff[General]\x00\nNastavitve=\x00\x01\n\xfe", 22)
                                           << false << ""; // no value read: nothing to report, the defaults hold
    // 1 << 20 is 1048576 bytes. The value is read but is no object text, so it is reported; the
    // row after it has the same bulk without the Nastavitve key and passes silently.
    QTest::newRow("a 1 MB value") << "[General]\nNastavitve=" + QByteArray(1 << 20, 'x') + "\n" << true << "";
    QTest::newRow("a 1 MB line") << "[General]\n" + QByteArray(1 << 20, 'x') + "\n" << false << "";
    // Port 0 is what an unset port looks like, so it is accepted without a report and the server's
    // port comes from the settings file.
    QTest::newRow("no final line end") << QByteArray("[General]\nNastavitve=object o: T DBSrvPort = 0 end") << false << "";
    // The doubled backslashes put a backslash and an n into the file, and Qt's INI format turns
    // these into a line break inside the quoted value.
    QTest::newRow("a port beyond 65535")
        << QByteArray("[General]\nNastavitve=\"object o: T\\nRemoteHost = 'db.invalid'\\nDBSrvPort = 70000\\nend\"\n")
        << true << "give no valid DBSrvPort: 70000 is not a port number (1 to 65535)";
    QTest::newRow("a port of -1") << QByteArray("[General]\nNastavitve=\"object o: T\\nDBSrvPort = -1\\nend\"\n") << true
                                  << "give no valid DBSrvPort: -1 is not a port number (1 to 65535)";
}

void TestSettings::damagedStoreStartsWithFileSettings()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, reported);
    QFETCH(QString, says);
    // Written before the application exists, because the stored settings are read during its
    // start.
    writeStoreFile(content);

    RecordingReporter box;
    Tarmelo app({testserver::settingsPath(), &box, {}});
    app.start();
    // A damaged store gives one message at most, and the program starts all the same.
    QCOMPARE(box.shown.size(), reported ? 1 : 0);
    // A message may quote a value of 1 MB, so a failed check prints just its first 200 characters.
    if (reported)
        QVERIFY2(box.shown[0].startsWith("The stored settings (Nastavitve) ") &&
                     box.shown[0].endsWith("; the defaults are used."),
                 qPrintable(box.shown[0].left(200)));
    if (reported)
        QVERIFY2(box.shown[0].contains(says), qPrintable(box.shown[0].left(200)));
    // Host and port come from the settings file again, while the stored settings object below
    // stays at its defaults.
    QCOMPARE(app.dmVnos()->DBISAMSession.settings().host, testserver::settings().host);
    QCOMPARE(app.dmVnos()->DBISAMSession.settings().port, testserver::settings().port);
    QCOMPARE(app.settings()->RemoteHost(), QString());
    QCOMPARE(app.settings()->DBSrvPort(), 0);
    QVERIFY(app.dmVnos()->tblKat.isOpen());
    app.shutdown();
}

void TestSettings::startWithoutStoreLeavesNone()
{
    // Removed again here because init() has just opened and cleared the store, which may leave a
    // folder behind.
    QVERIFY(QDir(storeFolder()).removeRecursively());
    RecordingReporter box;
    Tarmelo app({testserver::settingsPath(), &box, {}});
    app.start();
    QCOMPARE(box.shown, QStringList{});
    QVERIFY(app.dmVnos()->tblKat.isOpen());
    app.shutdown();
    // Checked after shutdown, so that a store written while closing would be noticed too.
    QVERIFY2(!QFileInfo::exists(storeFolder()), qPrintable(storeFolder()));
}

void TestSettings::readmeExampleReads()
{
    // The README's lines, copied into the store's file as they stand, give what they say.
    const QByteArray example = readmeStoreExample();
    QVERIFY2(!example.isEmpty(), "the README shows no [General] / Nastavitve= lines");
    writeStoreFile(example);
    TNastavitve settings;
    QCOMPARE(settings.ReadConfig(), QString());
    QCOMPARE(settings.objectName(), "Nastavitve");
    QCOMPARE(settings.RemoteHost(), "db.example.org");
    QCOMPARE(settings.DBSrvPort(), 12006);

    // And the option writes that very form.
    QVERIFY(QDir(storeFolder()).removeRecursively());
    // The folder was removed first, so the file holds nothing but what the option writes. The
    // comparison below is byte for byte: a change to the written form needs the same change in the
    // README.
    QCOMPARE(runOption({"--server", "db.example.org:12006"}).exitCode, 0);
    QCOMPARE(storeFile(), example);
}

// Exit code 2 marks arguments that are refused; for those rows host is empty and the earlier
// stored value must survive.
void TestSettings::serverOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("host"); // read back at the next start; empty: the earlier value stays
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("says"); // on the error output

    QTest::newRow("host and port") << QStringList{"--server", "db.example.org:12006"} << 0 << "db.example.org" << 12006 << "";
    // Without a port the stored port stays 0, which leaves it to the settings file.
    QTest::newRow("host alone") << QStringList{"--server", "db.example.org"} << 0 << "db.example.org" << 0 << "";
    QTest::newRow("with an equals sign") << QStringList{"--server=10.0.0.5:5432"} << 0 << "10.0.0.5" << 5432 << "";
    // The brackets separate the address from the port. In the next row ::1 has no brackets, so its
    // colons belong to the address and no port is split off.
    QTest::newRow("IPv6 with a port") << QStringList{"--server", "[2001:db8::1]:12006"} << 0 << "2001:db8::1" << 12006 << "";
    QTest::newRow("IPv6 alone") << QStringList{"--server", "::1"} << 0 << "::1" << 0 << "";
    // Typed as an option, 0 is refused, although a stored 0 is accepted as meaning no port.
    QTest::newRow("port 0") << QStringList{"--server", "db.example.org:0"} << 2 << "" << 0 << "0 is not a port number";
    QTest::newRow("port 70000") << QStringList{"--server", "db.example.org:70000"} << 2 << "" << 0
                                << "70000 is not a port number";
    // Digits alone make a port. Qt's ordinary number conversion would accept the plus sign and
    // read 12.
    QTest::newRow("port not a number") << QStringList{"--server", "db.example.org:+12"} << 2 << "" << 0
                                       << "'+12' is not a port number";
    QTest::newRow("no port after the colon") << QStringList{"--server", "db.example.org:"} << 2 << "" << 0
                                             << "no port after ':'";
    // PostgreSQL's client library takes a host that starts with a slash as the folder of a local
    // socket, and one with commas as a list of servers. Both are refused here and in the next row.
    QTest::newRow("a local socket's folder") << QStringList{"--server", "/tmp"} << 2 << "" << 0
                                             << "neither a host name nor an IP address";
    QTest::newRow("a list of hosts") << QStringList{"--server", "a.example.org,b.example.org"} << 2 << "" << 0
                                     << "neither a host name nor an IP address";
    // The host is stored between single quotes in the object's text, where a quote of its own
    // would end it early.
    QTest::newRow("a quote in the host") << QStringList{"--server", "a'b"} << 2 << "" << 0
                                         << "neither a host name nor an IP address";
    QTest::newRow("no value") << QStringList{"--server"} << 2 << "" << 0 << "--server needs HOST[:PORT]";
    QTest::newRow("two options") << QStringList{"--server", "a.example.org", "--server-default"} << 2 << "" << 0
                                 << "one option at a time";
}

void TestSettings::serverOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, says);
    // An earlier value with a host and no port, so that a refused option can be told from one that
    // cleared or replaced the store: the host remains and the port reads 0.
    store().setValue("Nastavitve", "object Nastavitve: TNastavitve\n  RemoteHost = 'earlier.example.org'\nend");

    const OptionRun run = runOption(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
    TNastavitve settings;
    QCOMPARE(settings.ReadConfig(), QString());
    QCOMPARE(settings.RemoteHost(), host.isEmpty() ? QString("earlier.example.org") : host);
    QCOMPARE(settings.DBSrvPort(), port);
}

void TestSettings::serverDefaultOption()
{
    store().setValue("Nastavitve", "object Nastavitve: TNastavitve\n  RemoteHost = 'db.example.org'\nend");
    QCOMPARE(runOption({"--server-default"}).exitCode, 0);
    TNastavitve settings;
    QCOMPARE(settings.ReadConfig(), QString());
    QCOMPARE(settings.RemoteHost(), QString());
    // The key itself must be gone; an empty value left behind would read the same through
    // ReadConfig.
    QVERIFY(!store().contains("Nastavitve"));

    // Where there is no store, none is made to remove nothing from.
    QVERIFY(QDir(storeFolder()).removeRecursively());
    QCOMPARE(runOption({"--server-default"}).exitCode, 0);
    QVERIFY(!QFileInfo::exists(storeFolder()));
}

void TestSettings::optionsOfTheProgram()
{
    // Other arguments (Qt's own) start the program as before.
    QCOMPARE(runOption({}).exitCode, std::nullopt);
    QCOMPARE(runOption({"-platform", "offscreen"}).exitCode, std::nullopt);
    const OptionRun help = runOption({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--server HOST[:PORT]") && help.out.contains("--server-default"));

    // The built program takes the option without a display and starts no window.
    QProcess tarmelo;
    // A copy of this process's environment with the display variables taken out. The rest is kept,
    // so the child program uses the same home folder and the same store that is read below.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    tarmelo.setProcessEnvironment(env);
    tarmelo.start(QCoreApplication::applicationDirPath() + "/../tarmelo", {"--server", "db.example.org:12006"});
    QVERIFY(tarmelo.waitForFinished(60000));
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(tarmelo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tarmelo.exitCode(), 0);
    TNastavitve settings;
    QCOMPARE(settings.ReadConfig(), QString());
    QCOMPARE(settings.RemoteHost(), "db.example.org");
    QCOMPARE(settings.DBSrvPort(), 12006);
}

// The slots below this line still belong to the run: they are found through the class declaration,
// so it does not matter that their definitions follow main.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"


void TestSettings::fallbackStoresNotRead_data()
{
    QTest::addColumn<QString>("fallback"); // the store that holds a value, relative to its folder
    QTest::addColumn<bool>("system");      // in the system's folder, else the user's
    QTest::addColumn<bool>("ownStore");    // the user's own store exists, without the value

    for (const bool own : {false, true}) {
        const char* which = own ? ", own store without the value" : ", no own store";
        QTest::addRow("the user's organisation store%s", which) << "Velmorin.conf" << false << own;
        QTest::addRow("the system's store%s", which) << "Velmorin/ORVEK WEB.conf" << true << own;
        QTest::addRow("the system's organisation store%s", which) << "Velmorin.conf" << true << own;
    }
}

void TestSettings::fallbackStoresNotRead()
{
    QFETCH(QString, fallback);
    QFETCH(bool, system);
    QFETCH(bool, ownStore);
    // The system's folder (/etc/xdg) stands in a folder of the test's own.
    QTemporaryDir systemFolder;
    // A new path applies to QSettings objects made from now on, so it is set before the store is
    // opened below.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemFolder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemFolder.path());
    // The store lies in the organisation's folder; the user's organisation-wide file lies one
    // level up, beside that folder.
    const QString userFolder = QFileInfo(storeFolder()).absolutePath();
    const QString path = QDir(system ? systemFolder.path() : userFolder).filePath(fallback);
    // Deletes the fallback file even when a failed check leaves the test early. init() does not
    // clear that file, so it would otherwise supply its value to later tests.
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } removeFallback{path};
    {
        // The inner block destroys this object and so writes the file before its existence is
        // checked.
        QSettings other(path, QSettings::IniFormat);
        other.setValue("Nastavitve", "object Nastavitve: TNastavitve\n  RemoteHost = 'fallback.example.org'\n  DBSrvPort = 12099\nend");
    }
    QVERIFY(QFileInfo::exists(path));
    if (ownStore)
        writeStoreFile("[General]\nAnother=1\n");
    else
        QVERIFY(QDir(storeFolder()).removeRecursively());
    // What the user's settings object of Qt would give: the fallback's value.
    QVERIFY(store().value("Nastavitve").toString().contains("fallback.example.org"));

    TNastavitve settings;
    QCOMPARE(settings.ReadConfig(), QString());
    QCOMPARE(settings.RemoteHost(), QString());
    QCOMPARE(settings.DBSrvPort(), 0);
    // Nor does removing "the" value reach into a fallback, or say there is one.
    const OptionRun removed = runOption({"--server-default"});
    QCOMPARE(removed.exitCode, 0);
    QVERIFY(QFileInfo::exists(path));
}

// Four kinds of store that are not the user's own plain file, each with both options, make eight
// rows.
void TestSettings::storeNeverWrittenThroughALink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("arguments");

    for (const QStringList& arguments : {QStringList{"--server", "db.example.org:12006"}, QStringList{"--server-default"}}) {
        const QString option = arguments.first();
        QTest::addRow("%s, the store a link to a file", qPrintable(option)) << "link" << arguments;
        QTest::addRow("%s, the store a link to nothing", qPrintable(option)) << "dangling" << arguments;
        QTest::addRow("%s, the store's folder a link", qPrintable(option)) << "folder" << arguments;
        QTest::addRow("%s, the store another user's file", qPrintable(option)) << "owner" << arguments;
    }
}

void TestSettings::storeNeverWrittenThroughALink()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    // Created before tidy and so destroyed after it: the link is gone before the folder it leads
    // to.
    QTemporaryDir elsewhere;
    const QByteArray before = "[General]\nNastavitve=\"object o: T\\nRemoteHost = 'kept.example.org'\\nend\"\n";
    const QString target = elsewhere.filePath("target.conf");
    const QString folder = storeFolder();
    QVERIFY(QDir(folder).removeRecursively());
    // Just the parent is made, so that the last folder can be created below either as a link or as
    // a real one.
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    // Runs on failed checks and on the skip as well. The link has to go first, and the recursive
    // removal then deals with a real folder, on which QFile::remove has no effect.
    struct Tidy {
        QString folder;
        ~Tidy()
        {
            QFile::remove(folder); // a link, never what it leads to
            QDir(folder).removeRecursively();
        }
    } tidy{folder};
    if (kind == "folder") {
        // The whole folder elsewhere: the store would be made or written over there.
        QVERIFY(QFile::link(elsewhere.path(), folder));
        QFile file(elsewhere.filePath("ORVEK WEB.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    } else {
        QVERIFY(QDir().mkpath(folder));
        // For "dangling" the target is never created. Writing through such a link would make the
        // file, which is checked below.
        if (kind != "dangling") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }
        if (kind == "owner") {
            // Changing a file's owner needs root. Root could also write that file whatever its
            // permissions say, so a refusal here shows that the owner itself is checked.
            if (::geteuid() != 0)
                QSKIP("making another user's file needs root");
            QVERIFY(QFile::copy(target, store().fileName()));
            QCOMPARE(::chown(QFile::encodeName(store().fileName()).constData(), 65534, 65534), 0);
        } else {
            QVERIFY(QFile::link(target, store().fileName()));
        }
    }
    // The file whose bytes must not change: the one inside the linked folder, the other user's
    // file, or the link's target.
    const QString written = kind == "folder" ? elsewhere.filePath("ORVEK WEB.conf") : kind == "owner" ? store().fileName() : target;

    const OptionRun run = runOption(arguments);
    QCOMPARE(run.exitCode, 1);
    // The message names the path where the store was expected, not the place a link leads to.
    QVERIFY2(run.err.contains("Unable to write to " + folder + "/ORVEK WEB.conf"), qPrintable(run.err));
    // What the link leads to, or the other user's file, is as it was; nothing else appeared.
    if (kind == "dangling") {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
    // QDir::System is needed to list a link that leads to nothing. A temporary or lock file left
    // by the attempt would appear in this list as well.
    const QStringList there = QDir(kind == "folder" ? elsewhere.path() : folder)
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QVERIFY2(there == QStringList{"ORVEK WEB.conf"}, qPrintable(there.join(',')));
    // A store that is not the user's own file is not read either.
    TNastavitve settings;
    // Such a store counts as missing: no message, and the host in it is not taken over.
    QCOMPARE(settings.ReadConfig(), QString());
    QCOMPARE(settings.RemoteHost(), QString());
}

// The XDG rules accept absolute paths only, so a relative value must give the same folders as no
// value.
void TestSettings::relativeXdgFolderIgnored_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("XDG_CONFIG_HOME");
    QTest::newRow("XDG_DATA_HOME") << QByteArray("XDG_DATA_HOME");
}

void TestSettings::relativeXdgFolderIgnored()
{
    // A relative value would be taken from whatever folder the program was started in.
    QFETCH(QByteArray, variable);
    QTemporaryDir started;
    const QString home = QDir::homePath();
    // Remembers the value and the current folder before either is changed and puts both back on
    // any way out. It is destroyed before the temporary folder, so the process has left that
    // folder when it is deleted.
    struct Restore {
        QByteArray variable, value;
        QString folder = QDir::currentPath();
        ~Restore()
        {
            qputenv(variable.constData(), value);
            QDir::setCurrent(folder);
        }
    } restore{variable, qgetenv(variable.constData())};
    QVERIFY(QDir::setCurrent(started.path()));
    qputenv(variable.constData(), "relative");

    if (variable == "XDG_CONFIG_HOME") {
        QCOMPARE(runOption({"--server", "db.example.org:12006"}).exitCode, 0);
        // The path is spelled out from the home folder instead of asking store(), since Qt's own
        // answer may depend on the variable under test.
        QVERIFY(QFileInfo::exists(home + "/.config/Velmorin/ORVEK WEB.conf"));
        TNastavitve settings;
        QCOMPARE(settings.ReadConfig(), QString());
        QCOMPARE(settings.RemoteHost(), "db.example.org");
        QCOMPARE(Tarmelo::settingsFolders().at(1), home + "/.config/tarmelo");
        // The guard restores only the variable and the current folder, so the file written here is
        // removed by hand.
        QFile::remove(home + "/.config/Velmorin/ORVEK WEB.conf");
    } else {
        QCOMPARE(TfmVnos::preferencesPath(), home + "/.local/share/ORVEK/Tarmelo.ini");
    }
    // Nothing may have been made under the folder the test was started in; a folder called
    // "relative" would show that the value had been used.
    QVERIFY2(QDir(started.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             qPrintable(QDir(started.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(',')));
}
