/*
 * Decodes bytes as Latin-1, so every byte converts and none is lost.
 */
#include "platform/persist/codepage.h"

namespace persist {

QString fromAnsiCodePage(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes);
}

} // namespace persist
