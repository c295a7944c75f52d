/*
 * Finds the address a request is attributed to when proxies may stand in front of the service. The
 * settings' text becomes a list of subnets, and each request's peer and forwarding header are then
 * checked against that list. Addresses on both sides go through the same reduction to plain IPv4
 * where possible, so a mapped and an ordinary spelling compare equal. Nothing is kept between
 * calls.
 */
#include "ClientAddress.h"

#include <QRegularExpression>
#include <QString>

namespace ClientAddress {

namespace {

// IPv4 peers of a dual-stack socket come as ::ffff:a.b.c.d; the same client gets the same key.
QHostAddress plain(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

bool isTrusted(const QHostAddress& address, const QList<Subnet>& trusted)
{
    for (const Subnet& subnet : trusted) {
        if (address.isInSubnet(subnet))
            return true;
    }
    return false;
}

} // namespace

std::optional<QList<Subnet>> parseList(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QList<Subnet> out;
    for (const QString& item : text.split(separators, Qt::SkipEmptyParts)) {
        Subnet subnet;
        if (item.contains(QLatin1Char('/'))) {
            subnet = QHostAddress::parseSubnet(item);
        } else {
            const QHostAddress address(item);
            // A single address is a subnet of one host, hence the full prefix length of its family
            // as written.
            subnet = {plain(address), address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32};
        }
        if (subnet.first.isNull())
            return std::nullopt;
        subnet.first = plain(subnet.first);
        if (subnet.first.protocol() == QAbstractSocket::IPv4Protocol && subnet.second > 32)
            subnet.second -= 96;
        out.append(subnet);
    }
    return out;
}

QHostAddress of(const QHostAddress& peer, const QByteArray& forwardedFor, const QList<Subnet>& trusted)
{
    QHostAddress client = plain(peer);
    if (!isTrusted(client, trusted))
        return client;
    const QList<QByteArray> hops = forwardedFor.split(',');
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        QString hop = QString::fromLatin1(hops.at(i).trimmed());
        // Takes the address out of "[2001:db8::1]:443", dropping the port with the brackets.
        if (hop.startsWith(QLatin1Char('[')) && hop.contains(QLatin1Char(']')))
            hop = hop.mid(1, hop.indexOf(QLatin1Char(']')) - 1);
        const QHostAddress address(hop);
        // Anything unreadable stops the walk: the last proxy that could be believed named it.
        if (address.isNull())
            return client;
        client = plain(address);
        if (!isTrusted(client, trusted))
            return client;
    }
    // Every hop was a trusted proxy, so the leftmost one counts as the client.
    return client;
}

} // namespace ClientAddress
