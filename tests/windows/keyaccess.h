#pragma once
// For the registry tests: a key's access rules set as a user (or an administrator) would.

#include <QString>
#include <QTest>

#include <windows.h>
#include <sddl.h>

// The key's only access rule: this user has the rights given in SDDL ("KR" read, "KA" all).
// The owner may always change the rules, so the key can be given back and removed afterwards.
inline void setKeyAccess(const QString& subkey, const wchar_t* rights)
{
    HANDLE token = nullptr;
    QVERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    char buffer[256];
    DWORD length = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
    CloseHandle(token);
    QVERIFY(got);
    wchar_t* sid = nullptr;
    QVERIFY(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid));
    const QString sddl = QStringLiteral("D:P(A;;%1;;;%2)").arg(QString::fromWCharArray(rights), QString::fromWCharArray(sid));
    LocalFree(sid);
    PSECURITY_DESCRIPTOR sd = nullptr;
    QVERIFY(ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t*>(sddl.utf16()),
                                                                 SDDL_REVISION_1, &sd, nullptr));
    HKEY h = nullptr;
    LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(subkey.utf16()), 0, WRITE_DAC, &h);
    if (r == ERROR_SUCCESS) {
        r = RegSetKeySecurity(h, DACL_SECURITY_INFORMATION, sd);
        RegCloseKey(h);
    }
    LocalFree(sd);
    QCOMPARE(r, ERROR_SUCCESS);
}
