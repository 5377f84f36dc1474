#include "platform/persist/knownfolders.h"

#include <QDir>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace persist {

namespace {

// The shell's current path of the folder, or an empty text when the shell gives none or one
// longer than the classic path limit. In Qt's form ('/'); messages show it natively.
QString knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path && wcslen(path) < MAX_PATH)
        out = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return out;
}

} // namespace

QString localAppDataFolder()
{
    return knownFolder(FOLDERID_LocalAppData);
}

QString userConfigFolder()
{
    return knownFolder(FOLDERID_RoamingAppData);
}

QString machineConfigFolder()
{
    return knownFolder(FOLDERID_ProgramData);
}

} // namespace persist
