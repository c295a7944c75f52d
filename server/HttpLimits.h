#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

class QCommandLineOption;
class OptionReader;

// How long a client may take and how many connections it may hold.
struct HttpLimits {
    int headerTimeoutMs = 10'000;  // from connecting (or a kept-alive request's first byte) to the end of the head
    // Longest time without progress while a body arrives or answers are taken: a client that
    // keeps taking its answer, however slowly, is not cut off.
    int bodyTimeoutMs = 30'000;
    // Bytes per second a body must average: it has bodyTimeoutMs plus one second per this many
    // bytes in all, so a body trickled a byte at a time within the pause bound still ends.
    int bodyMinRate = 500;
    int idleTimeoutMs = 15'000;    // a kept-alive connection waiting for its next request
    int maxConnections = 4'000;    // in all (lowered to what the open-file limit allows)
    int maxConnectionsPerAddress = 64;
    int maxHeaderBytes = 16 * 1024;
    // Addresses or subnets whose connections are not counted per address: a proxy in front
    // carries everyone's.
    QList<QPair<QHostAddress, int>> uncappedAddresses;

    // The command-line options of these limits, and reading them back; readFrom returns why a
    // value is wrong, or empty.
    [[nodiscard]] static QList<QCommandLineOption> options();
    [[nodiscard]] QString readFrom(const OptionReader& options);
};
