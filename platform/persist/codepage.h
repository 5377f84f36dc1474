#pragma once

#include <QByteArrayView>
#include <QString>

namespace persist {

// Bytes of the system's ANSI code page as text. On Windows that is the code page the system
// is set to (CP_ACP); elsewhere there is none, and a byte stands for the character of its own
// code (Latin-1), as component texts were always read here.
QString fromAnsiCodePage(QByteArrayView bytes);

} // namespace persist
