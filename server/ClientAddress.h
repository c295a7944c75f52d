#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>

// Which address a request came from. A front proxy connects on the client's behalf and names
// the client in X-Forwarded-For; that header is believed only from a proxy named in the
// settings, since anyone else could write any address into it.
namespace ClientAddress {

using Subnet = QPair<QHostAddress, int>;

// Addresses and subnets ("10.0.0.5", "10.0.0.0/8", "::1"), separated by commas or spaces;
// nullopt when one cannot be read.
[[nodiscard]] std::optional<QList<Subnet>> parseList(const QString& text);

// The peer itself unless it is a trusted proxy; then the nearest address in X-Forwarded-For
// (read from the right, the end the proxies add to) that is not a trusted proxy too.
[[nodiscard]] QHostAddress of(const QHostAddress& peer, const QByteArray& forwardedFor, const QList<Subnet>& trusted);

} // namespace ClientAddress
