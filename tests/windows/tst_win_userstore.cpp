/*
 * Tests UserStore on the real registry, below a test organisation's key in the current user's
 * hive. Values are placed and inspected with direct registry calls, so the class is not judged by
 * its own answers alone. init() names a key after the current row, and cleanup() gives back full
 * rights and deletes it, which keeps the rows apart. A test that narrows the rights has to store
 * its values first. location() is the exception: it uses other names and compares only the text
 * returned.
 */
#include "platform/persist/inifile.h"
#include "platform/persist/userstore.h"
#include "tests/windows/keyaccess.h"

#include <QTest>

#include <windows.h>

#include <optional>

namespace {

const QString Organization = QStringLiteral("TarmeloTest");

// The pointer lies in the string's own data. In wide(subkey(application)) the temporary lives
// until the whole call ends, so it may be passed on but not stored.
const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

// For the application "Row dword" this gives Software\TarmeloTest\Row dword. Both arguments go
// into one arg() call, so a %1 inside the first would not be replaced again.
QString subkey(const QString& application)
{
    return QStringLiteral("Software\\%1\\%2").arg(Organization, application);
}

// Any failure to open the key for reading counts as absent, a denied one included.
bool keyExists(const QString& application)
{
    HKEY h = nullptr;
    const bool there = RegOpenKeyExW(HKEY_CURRENT_USER, wide(subkey(application)), 0, KEY_READ, &h) == ERROR_SUCCESS;
    if (there)
        RegCloseKey(h);
    return there;
}

// A value of any type, put there as another program would.
void putValue(const QString& application, const QString& name, DWORD type, const QByteArray& data)
{
    HKEY h = nullptr;
    // Creates the organisation's key as well if it is missing. KEY_ALL_ACCESS is asked for, so
    // this must run before setAccess() takes rights away.
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, wide(subkey(application)), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                             nullptr),
             ERROR_SUCCESS);
    // Closing the key comes before the check of r, which would return early on failure.
    const LONG r = RegSetValueExW(h, wide(name), 0, type, reinterpret_cast<const BYTE*>(data.constData()), DWORD(data.size()));
    RegCloseKey(h);
    QCOMPARE(r, ERROR_SUCCESS);
}

// With the NUL, "a" gives 4 bytes; without it, 2. The second form imitates programs that store
// text unterminated, which the registry permits.
QByteArray utf16(const QString& s, bool withNul = true)
{
    QByteArray b(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    if (withNul)
        b.append(2, '\0');
    return b;
}

QByteArray dword(quint32 v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

void setAccess(const QString& application, const wchar_t* rights)
{
    setKeyAccess(subkey(application), rights);
}

} // namespace

class TestWinUserStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void location();
    void access_data();
    void access();
    void readingCreatesNoKey();
    void values_data();
    void values();
    void writes_data();
    void writes();
    void failedWriteNamesTheStore();

private:
    // The current row's key name below the organisation, set by init() and used by cleanup() to
    // find what to delete.
    QString application;
};

// Builds the name from the row's tag, or from the test function's name where there are no rows:
// "Row read only" or "Row failedWriteNamesTheStore". The key must not exist yet, or leftovers
// could decide the result.
void TestWinUserStore::init()
{
    // A key of this row's own, so that no row sees another's.
    application = QStringLiteral("Row %1").arg(QString::fromLatin1(QTest::currentDataTag()).isEmpty()
                                                   ? QString::fromLatin1(QTest::currentTestFunction())
                                                   : QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(!keyExists(application));
}

void TestWinUserStore::cleanup()
{
    if (keyExists(application)) {
        // Full rights come back first, because rows with KR or KRKW leave a key that cannot be
        // deleted.
        setAccess(application, L"KA");
        QCOMPARE(RegDeleteTreeW(HKEY_CURRENT_USER, wide(subkey(application))), ERROR_SUCCESS);
    }
    // Succeeds only once no other key lies below the organisation's; the result is ignored for
    // that reason.
    RegDeleteKeyW(HKEY_CURRENT_USER, wide(QStringLiteral("Software\\") + Organization));
}

void TestWinUserStore::location()
{
    QCOMPARE(persist::UserStore(QStringLiteral("Velmorin"), QStringLiteral("ORVEK WEB")).location(),
             QStringLiteral("HKEY_CURRENT_USER\\Software\\Velmorin\\ORVEK WEB"));
}

void TestWinUserStore::access_data()
{
    QTest::addColumn<bool>("makeKey");
    QTest::addColumn<QString>("rights"); // of this user on the key, in SDDL; empty: as made
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("fullAccess");

    // With no key there is no access to speak of, so fullAccess() is expected to be false, not an
    // error.
    QTest::newRow("missing key") << false << QString() << false << false;
    QTest::newRow("key as made") << true << QString() << true << true;
    QTest::newRow("every right") << true << QStringLiteral("KA") << true << true;
    QTest::newRow("read only") << true << QStringLiteral("KR") << true << false;
    // KA, KR and KW are the SDDL names for all access, read and write on a key. Read and write
    // together still lack the right to delete, so this does not count as full access.
    QTest::newRow("read and write, no delete") << true << QStringLiteral("KRKW") << true << false;
}

void TestWinUserStore::access()
{
    QFETCH(bool, makeKey);
    QFETCH(QString, rights);
    QFETCH(bool, exists);
    QFETCH(bool, fullAccess);

    if (makeKey)
        putValue(application, QStringLiteral("Nastavitve"), REG_SZ, utf16(QStringLiteral("object A: B end")));
    if (!rights.isEmpty())
        setAccess(application, wide(rights));

    // Made after the rights are set, so that it meets the key in its final state.
    const persist::UserStore store(Organization, application);
    QCOMPARE(store.exists(), exists);
    QCOMPARE(store.fullAccess(), fullAccess);
    // A key this user may only read is still read: the caller decides on full access.
    if (makeKey)
        QCOMPARE(store.value(QStringLiteral("Nastavitve")), QVariant(QStringLiteral("object A: B end")));
}

// Asks the store everything it can answer about a missing key, then checks that neither this key
// nor the organisation's was created by asking. The second check also depends on the earlier rows'
// cleanup() having removed the organisation's key.
void TestWinUserStore::readingCreatesNoKey()
{
    const persist::UserStore store(Organization, application);
    QVERIFY(!store.fullAccess());
    QVERIFY(!store.exists());
    QVERIFY(!store.value(QStringLiteral("Nastavitve")).isValid());
    QVERIFY(!keyExists(application));
    HKEY h = nullptr; // nor the organisation's
    QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, wide(QStringLiteral("Software\\") + Organization), 0, KEY_READ, &h),
             ERROR_FILE_NOT_FOUND);
}

void TestWinUserStore::values_data()
{
    QTest::addColumn<int>("type"); // -1: no value stored
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVariant>("expected");

    const QString text = QStringLiteral("object Nastavitve: TNastavitve\r\n  RemoteHost = 'šola'\r\nend");
    QTest::newRow("missing value") << -1 << QByteArray() << QVariant();
    QTest::newRow("text") << int(REG_SZ) << utf16(text) << QVariant(text);
    // The reader has to take the length from the stored size, as no NUL marks the end.
    QTest::newRow("text stored without its NUL") << int(REG_SZ) << utf16(text, false) << QVariant(text);
    // The data is ab, NUL, cd, NUL; what follows the first NUL is dropped.
    QTest::newRow("text ends at a NUL") << int(REG_SZ) << utf16(QStringLiteral("ab")) + utf16(QStringLiteral("cd"))
                                        << QVariant(QStringLiteral("ab"));
    // Zero bytes of text are still a value: the result is a valid empty string, unlike the invalid
    // QVariant of a missing value.
    QTest::newRow("empty text") << int(REG_SZ) << QByteArray() << QVariant(QString());
    QTest::newRow("expandable text, not expanded") << int(REG_EXPAND_SZ) << utf16(QStringLiteral("%USERPROFILE%\\x"))
                                                   << QVariant(QStringLiteral("%USERPROFILE%\\x"));
    // One character, but two UTF-16 units, so it takes 6 bytes with its NUL.
    QTest::newRow("beyond the BMP") << int(REG_SZ) << utf16(QString::fromUtf8("\xF0\x9F\x8E\xAF"))
                                    << QVariant(QString::fromUtf8("\xF0\x9F\x8E\xAF"));
    QTest::newRow("dword") << int(REG_DWORD) << dword(12005) << QVariant(quint32(12005));
    // The length 3 is given explicitly, since a plain C string would stop at the NUL after the o.
    QTest::newRow("binary") << int(REG_BINARY) << QByteArray("o\0b", 3) << QVariant(QByteArray("o\0b", 3));
    // Each text ends with its own NUL and one more ends the list: 4 + 4 + 2 = 10 bytes for two
    // texts.
    QTest::newRow("several texts") << int(REG_MULTI_SZ) << utf16(QStringLiteral("a")) + utf16(QStringLiteral("b")) + QByteArray(2, '\0')
                                   << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    // 5001 units, or 10002 bytes, which a small fixed buffer would not hold.
    QTest::newRow("a large text") << int(REG_SZ) << utf16(QString(5000, u'x')) << QVariant(QString(5000, u'x'));
}

void TestWinUserStore::values()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QVariant, expected);

    // The key is there in every row; only the value differs.
    putValue(application, QStringLiteral("Other"), REG_SZ, utf16(QStringLiteral("x")));
    if (type >= 0)
        putValue(application, QStringLiteral("Nastavitve"), DWORD(type), data);

    const QVariant value = persist::UserStore(Organization, application).value(QStringLiteral("Nastavitve"));
    // Validity and type are compared apart from the value, because QVariant's equality can hold
    // across number types: an int 12005 would equal the expected quint32.
    QCOMPARE(value.isValid(), expected.isValid());
    QCOMPARE(value.typeId(), expected.typeId());
    QCOMPARE(value, expected);
}

// An optional without a value asks for removal, while one holding an empty string asks for empty
// text to be stored. The two must not be mixed up.
void TestWinUserStore::writes_data()
{
    QTest::addColumn<bool>("keyThere");
    QTest::addColumn<std::optional<QString>>("text"); // none: remove

    QTest::newRow("new key") << false << std::optional<QString>(QStringLiteral("object A: T\n DBSrvPort = 5 end"));
    QTest::newRow("over a value") << true << std::optional<QString>(QStringLiteral("čšž"));
    QTest::newRow("empty text") << true << std::optional<QString>(QString());
    QTest::newRow("remove") << true << std::optional<QString>();
    // Removing from a key that does not exist has to pass quietly and must not create it.
    QTest::newRow("remove, no key") << false << std::optional<QString>();
}

void TestWinUserStore::writes()
{
    QFETCH(bool, keyThere);
    QFETCH(std::optional<QString>, text);

    // The old value is a number, so setValue() has to replace its type and not just its data.
    if (keyThere)
        putValue(application, QStringLiteral("Nastavitve"), REG_DWORD, dword(1));
    persist::UserStore store(Organization, application);
    if (text)
        store.setValue(QStringLiteral("Nastavitve"), *text);
    else
        store.remove(QStringLiteral("Nastavitve"));

    // Storing text creates the key when needed. Removing the value leaves an existing key in
    // place.
    QCOMPARE(keyExists(application), keyThere || text.has_value());
    const QVariant value = store.value(QStringLiteral("Nastavitve"));
    QCOMPARE(value, text ? QVariant(*text) : QVariant());
    if (text) {
        // A string value, as a registry editor would show it.
        HKEY h = nullptr;
        QCOMPARE(RegOpenKeyExW(HKEY_CURRENT_USER, wide(subkey(application)), 0, KEY_READ, &h), ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        // With no data buffer given, the call reports only the type and the size.
        const LONG r = RegQueryValueExW(h, L"Nastavitve", nullptr, &type, nullptr, &size);
        RegCloseKey(h);
        QCOMPARE(r, ERROR_SUCCESS);
        QCOMPARE(type, DWORD(REG_SZ));
        // The NUL must be stored too: three letters take (3 + 1) * 2 = 8 bytes, and empty text
        // takes 2.
        QCOMPARE(size, DWORD((text->size() + 1) * 2));
    }
}

// Tries both setValue() and remove() on a key narrowed to reading. Each has to throw an error that
// names the store, and the old value has to survive both.
void TestWinUserStore::failedWriteNamesTheStore()
{
    putValue(application, QStringLiteral("Nastavitve"), REG_SZ, utf16(QStringLiteral("old")));
    setAccess(application, L"KR");
    persist::UserStore store(Organization, application);
    for (const bool removing : {false, true}) {
        try {
            if (removing)
                store.remove(QStringLiteral("Nastavitve"));
            else
                store.setValue(QStringLiteral("Nastavitve"), QStringLiteral("new"));
            QFAIL("the write to a key the user may only read went through");
        } catch (const persist::Error& e) {
            // Only the start of the message is compared; what follows the colon is left open.
            QVERIFY2(e.message().startsWith(QStringLiteral("Unable to write to HKEY_CURRENT_USER\\Software\\TarmeloTest\\") +
                                            application + QStringLiteral(": ")),
                     qPrintable(e.message()));
        }
        QCOMPARE(store.value(QStringLiteral("Nastavitve")), QVariant(QStringLiteral("old")));
    }
}

QTEST_GUILESS_MAIN(TestWinUserStore)
#include "tst_win_userstore.moc"
