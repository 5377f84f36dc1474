/*
 * Checks how TNastavitve reads its settings from the registry. Each row builds the key with direct
 * registry calls, may then narrow the user's rights on it, runs ReadConfig() and compares the
 * problem text, host and port. init() requires the key to be absent and cleanup() deletes it, so
 * that rows do not see each other's values. Because this is the real key of the current user, the
 * tests belong in an account that holds no settings there.
 */
#include "shell/objNastavi.h"
#include "tests/windows/keyaccess.h"

#include <QTest>

#include <windows.h>

namespace {

const wchar_t* const Key = L"Software\\Velmorin\\ORVEK WEB";

// False on any failure to open the key for reading, so a key that denies reading counts as absent
// too.
bool keyExists()
{
    HKEY h = nullptr;
    const bool there = RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_READ, &h) == ERROR_SUCCESS;
    if (there)
        RegCloseKey(h);
    return there;
}

// A value put there as another program (or the user with regedit) would.
void putValue(const wchar_t* name, DWORD type, const QByteArray& data)
{
    HKEY h = nullptr;
    // Opens the key or creates it, together with the missing keys above it.
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
    // The result is kept until the key is closed, because a failing QCOMPARE returns at once.
    const LONG r = RegSetValueExW(h, name, 0, type, reinterpret_cast<const BYTE*>(data.constData()), DWORD(data.size()));
    RegCloseKey(h);
    QCOMPARE(r, ERROR_SUCCESS);
}

// Includes the closing NUL that registry text carries: "x" gives (1 + 1) * 2 = 4 bytes.
QByteArray utf16(const QString& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), (s.size() + 1) * 2);
}

QByteArray dword(quint32 v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

void setAccess(const wchar_t* rights)
{
    setKeyAccess(QString::fromWCharArray(Key), rights);
}

} // namespace

// The settings object of the program, read from the real key of the current user's hive.
class TestWinSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readConfig_data();
    void readConfig();
};

void TestWinSettings::initTestCase()
{
    // The test's environment sets the Slovenian locale, and Wine takes the code page from it.
    QCOMPARE(GetACP(), 1250u);
}

void TestWinSettings::init()
{
    QVERIFY(!keyExists());
}

void TestWinSettings::cleanup()
{
    if (keyExists()) {
        // A row may have left the key read-only, and then the deletion below would be refused.
        setAccess(L"KA");
        QCOMPARE(RegDeleteTreeW(HKEY_CURRENT_USER, Key), ERROR_SUCCESS);
    }
    // The result is ignored on purpose: RegDeleteKeyW removes only a key without subkeys, so this
    // one stays if it holds others.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Velmorin");
}

void TestWinSettings::readConfig_data()
{
    QTest::addColumn<int>("type"); // of the value "Nastavitve"; -1: the key without it, -2: no key
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("rights"); // of this user on the key, in SDDL; empty: as made
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("problem");

    // Wraps the property lines in the object frame, so that a row spells out only what it varies.
    const auto text = [](const QString& properties) {
        return utf16(QStringLiteral("object Nastavitve: TNastavitve\r\n") + properties + QStringLiteral("\r\nend\r\n"));
    };
    const QByteArray both = text(QStringLiteral("  RemoteHost = 'db.example.org'\r\n  DBSrvPort = 12006"));

    QTest::newRow("host and port") << int(REG_SZ) << both << QString() << QStringLiteral("db.example.org") << 12006
                                   << QString();
    // The text is the same as in the row above, yet nothing of it may be used: host and port stay
    // at their defaults, and no problem is reported.
    QTest::newRow("a key the user may only read") << int(REG_SZ) << both << QStringLiteral("KR") << QString() << 0
                                                  << QString();
    QTest::newRow("no key") << -2 << QByteArray() << QString() << QString() << 0 << QString();
    QTest::newRow("no value") << -1 << QByteArray() << QString() << QString() << 0 << QString();
    QTest::newRow("a number, not text") << int(REG_DWORD) << dword(12006) << QString() << QString() << 0
                                        << QStringLiteral("The stored settings (Nastavitve) are not text; the defaults are used");
    // 232 is č in code page 1250 (è in 1252).
    QTest::newRow("a # code above 127") << int(REG_SZ) << text(QStringLiteral("  RemoteHost = 'Trbovlje-'#232'rna'"))
                                        << QString() << QStringLiteral("Trbovlje-črna") << 0 << QString();
}

void TestWinSettings::readConfig()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, rights);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, problem);

    // The value "Other" makes the key exist even when Nastavitve is left out, which is what sets
    // -1 apart from -2.
    if (type != -2)
        putValue(L"Other", REG_SZ, utf16(QStringLiteral("x")));
    if (type >= 0)
        putValue(L"Nastavitve", DWORD(type), data);
    // Comes after the values, since a key narrowed to KR would refuse them.
    if (!rights.isEmpty())
        setAccess(reinterpret_cast<const wchar_t*>(rights.utf16()));

    TNastavitve settings;
    QCOMPARE(settings.ReadConfig(), problem);
    QCOMPARE(settings.RemoteHost(), host);
    QCOMPARE(settings.DBSrvPort(), port);
    // Reading makes no key.
    QCOMPARE(keyExists(), type != -2);
}

QTEST_GUILESS_MAIN(TestWinSettings)
#include "tst_win_settings.moc"
