/*
 * Maps each failure kind to its text. The constructor stores that text for what(), and
 * localizedDescription builds it again from the kept kind and message, so the two agree.
 */
#include "ResolveBridgeError.h"

ResolveBridgeError::ResolveBridgeError(Kind kind, const QString& message)
    : std::runtime_error(describe(kind, message).toStdString())
    , m_kind(kind)
    , m_message(message)
{
}

QString ResolveBridgeError::localizedDescription() const
{
    return describe(m_kind, m_message);
}

QString ResolveBridgeError::describe(Kind kind, const QString& message)
{
    switch (kind) {
    case Kind::notConnected:
        return QStringLiteral("Not connected to DaVinci Resolve. Make sure Resolve is running.");
    case Kind::pythonNotFound:
        return QStringLiteral("Python3 not found. Please install Python 3.");
    case Kind::scriptExecutionFailed:
        // The only kind that uses the message; the others ignore it.
        return QStringLiteral("Script execution failed: ") + message;
    case Kind::noCurrentProject:
        return QStringLiteral("No current project in DaVinci Resolve");
    case Kind::audioExtractionFailed:
        return QStringLiteral("Failed to extract audio from timeline");
    case Kind::timelineBuildFailed:
        return QStringLiteral("Failed to build timeline in Resolve");
    }
    // Reached only for a value outside the enumerators.
    return {};
}
