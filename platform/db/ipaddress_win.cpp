/*
 * Recognises an IP address by letting inet_pton try the text as IPv4, then as IPv6.
 */
#include "platform/db/ipaddress.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace db {

bool isIpAddress(const QString& host)
{
    const QByteArray text = host.toLatin1();
    // Sized for IPv6; IPv4 fills four bytes.
    unsigned char address[16];
    return inet_pton(AF_INET, text.constData(), address) == 1 || inet_pton(AF_INET6, text.constData(), address) == 1;
}

} // namespace db
