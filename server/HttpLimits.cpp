/*
 * Describes the command-line options for the server's time-outs, least body rate and connection
 * limits, and reads their values into the fields of HttpLimits. options() and readFrom() are tied
 * by the option names alone, so a name changed in one must change in the other. The defaults and
 * variable names in the help are only text and have to be kept in step by hand.
 */
#include "HttpLimits.h"

#include "OptionReader.h"

#include <QCommandLineOption>

#include <limits>

// The third entry of each option names its value, which is what makes QCommandLineOption expect
// one.
QList<QCommandLineOption> HttpLimits::options()
{
    return {
        {{QStringLiteral("header-timeout")},
         QStringLiteral("Seconds a client has to send a request's head [ORELO_SERVICE_HEADER_TIMEOUT, default 10]."),
         QStringLiteral("s")},
        {{QStringLiteral("body-timeout")},
         QStringLiteral("Longest time in seconds without progress while a body arrives or an answer is taken: "
                        "a slow but steady download is not cut off [ORELO_SERVICE_BODY_TIMEOUT, default 30]."),
         QStringLiteral("s")},
        {{QStringLiteral("body-min-rate")},
         QStringLiteral("Bytes per second a request body must average: it may take the body time-out plus a "
                        "second for each this many bytes [ORELO_SERVICE_BODY_MIN_RATE, default 500]."),
         QStringLiteral("bytes")},
        {{QStringLiteral("idle-timeout")},
         QStringLiteral("Seconds a kept-alive connection may wait for its next request "
                        "[ORELO_SERVICE_IDLE_TIMEOUT, default 15]."),
         QStringLiteral("s")},
        {{QStringLiteral("max-connections")},
         QStringLiteral("Open connections in all [ORELO_SERVICE_MAX_CONNECTIONS, default 4000, at most what the "
                        "open-file limit allows]."),
         QStringLiteral("n")},
        {{QStringLiteral("max-connections-per-address")},
         QStringLiteral("Open connections per client address [ORELO_SERVICE_MAX_CONNECTIONS_PER_ADDRESS, default 64]."),
         QStringLiteral("n")},
    };
}

// Returns what is wrong, or an empty string when everything was read. It stops at the first value
// refused, so fields read before that may already have changed.
QString HttpLimits::readFrom(const OptionReader& options)
{
    // In milliseconds the bounds are 50 and 86400000, which a 32-bit int holds.
    constexpr double leastSeconds = 0.05;
    constexpr double mostSeconds = 86400;
    constexpr int most = std::numeric_limits<int>::max();
    if (!options.milliseconds(QStringLiteral("header-timeout"), "ORELO_SERVICE_HEADER_TIMEOUT", leastSeconds, mostSeconds,
                              &headerTimeoutMs)
        || !options.milliseconds(QStringLiteral("body-timeout"), "ORELO_SERVICE_BODY_TIMEOUT", leastSeconds, mostSeconds,
                                 &bodyTimeoutMs)
        || !options.milliseconds(QStringLiteral("idle-timeout"), "ORELO_SERVICE_IDLE_TIMEOUT", leastSeconds, mostSeconds,
                                 &idleTimeoutMs))
        return QStringLiteral("the time-outs want seconds, from 0.05 to 86400");
    // By the help text, a body of 10000 bytes at the default rate of 500 may take 20 seconds
    // beyond the body time-out. That reckoning needs a rate of at least 1.
    if (!options.number(QStringLiteral("body-min-rate"), "ORELO_SERVICE_BODY_MIN_RATE", 1, most, &bodyMinRate))
        return QStringLiteral("the body's least rate wants a whole number of bytes per second, at least 1");
    // The two limits are not compared: one per address above the total is accepted.
    if (!options.number(QStringLiteral("max-connections"), "ORELO_SERVICE_MAX_CONNECTIONS", 1, most, &maxConnections)
        || !options.number(QStringLiteral("max-connections-per-address"), "ORELO_SERVICE_MAX_CONNECTIONS_PER_ADDRESS", 1,
                           most, &maxConnectionsPerAddress))
        return QStringLiteral("the connection limits want a whole number, at least 1");
    return {};
}
