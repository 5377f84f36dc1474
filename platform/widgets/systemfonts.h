#pragma once

#include <QString>

namespace widgets {

// A metric-compatible Tahoma to load where the system has none of its own; empty where
// Tahoma is the system's (Windows).
QString tahomaStandInFile();

} // namespace widgets
