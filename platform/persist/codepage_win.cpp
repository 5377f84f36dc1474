#include "platform/persist/codepage.h"

#include <windows.h>

namespace persist {

QString fromAnsiCodePage(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    // A byte that is no character of the code page (half of a double-byte one) becomes the
    // system's default character, as the ANSI functions give it.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0)
        return QString::fromLatin1(bytes);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

} // namespace persist
