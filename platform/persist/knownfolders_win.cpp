#include "platform/persist/knownfolders.h"

#include <QStandardPaths>

namespace persist {

QString localAppDataFolder()
{
    // FOLDERID_LocalAppData.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString userConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString machineConfigFolder()
{
    // FOLDERID_ProgramData.
    return qEnvironmentVariable("ProgramData");
}

} // namespace persist
