#pragma once

#include <QString>

namespace db {

// True when the text is an IPv4 address in dotted-quad form or an IPv6 address, as the
// system's own address parser reads them.
bool isIpAddress(const QString& host);

} // namespace db
