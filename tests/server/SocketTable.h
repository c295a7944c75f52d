#pragma once

// What the system's table of TCP sockets says of a loopback connection's server side: whether
// the server has read all that reached it. A test waits on that before it sends a client's next
// piece, so what the server parsed between two pieces is known, not left to timing.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtGlobal>

namespace SocketTable {

// Whether the server listening on `serverPort` (IPv4 loopback) has read everything the client
// on `clientPort` sent it; false while the connection is not in the table.
inline bool allRead(quint16 serverPort, quint16 clientPort)
{
    const auto address = [](quint16 port) {
        return "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    };
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // "sl local remote state tx_queue:rx_queue ..."
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == address(serverPort) && fields[2] == address(clientPort))
            return fields[4].split(':').value(1).toLongLong(nullptr, 16) == 0;
    }
    return false;
}

} // namespace SocketTable
