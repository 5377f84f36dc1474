/*
 * Answers the user's folders from the XDG variables, or from a fixed folder below the home
 * directory, and the machine's folder as a constant.
 */
#include "platform/persist/knownfolders.h"

#include <QDir>

namespace persist {

namespace {

QString xdgFolder(const char* variable, const char* belowHome)
{
    const QString set = qEnvironmentVariable(variable);
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    // With the variable unset, empty or relative, a home of /home/u and ".config" give
    // /home/u/.config.
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(belowHome));
}

} // namespace

QString localAppDataFolder()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

QString userConfigFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

QString machineConfigFolder()
{
    return QStringLiteral("/etc");
}

} // namespace persist
