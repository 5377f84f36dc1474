#pragma once

// The requests a relay held, let through to the test server.
#include "tests/support/tcprelay.h"
#include "tests/support/testserver.h"

#include <QStringList>
#include <QTest>

// Lets the requests the relay holds reach the server and waits until the server has dealt with
// them (a write stored, or refused and rolled back).
inline void releaseHeld(TcpRelay& relay)
{
    relay.releaseRequests();
    QStringList ports;
    for (const quint16 port : relay.heldServerPorts())
        ports << QString::number(port);
    QVERIFY(!ports.isEmpty());
    const QString busy = "SELECT count(*) FROM pg_stat_activity WHERE client_port IN (" + ports.join(',') +
                         ") AND (state = 'active' OR (state = 'idle' AND query <> 'COMMIT'))";
    QTRY_COMPARE_WITH_TIMEOUT(testserver::adminValue(busy), "0", 30000);
}
