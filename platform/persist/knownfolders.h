#pragma once

#include <QString>

namespace persist {

// The current user's folders, as the platform names them: on Windows the shell's known folders,
// elsewhere the XDG base directories, where a relative XDG_* value is ignored (the rules say
// so: it would be taken relative to whatever folder the program was started in).
QString localAppDataFolder(); // the local application data: Tarmelo.ini's ORVEK folder lies in it
QString userConfigFolder();   // the user's configuration files
QString machineConfigFolder(); // the configuration files of every user of the machine

} // namespace persist
