#pragma once

#include <QString>

#include <stdexcept>

// Failures of the Resolve bridge, each with its fixed text.
class ResolveBridgeError : public std::runtime_error {
public:
    enum class Kind {
        notConnected,
        pythonNotFound,
        scriptExecutionFailed,
        noCurrentProject,
        audioExtractionFailed,
        timelineBuildFailed,
    };

    explicit ResolveBridgeError(Kind kind, const QString& message = {});

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The message carried by scriptExecutionFailed (the script's standard error).
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] QString localizedDescription() const;

    [[nodiscard]] static QString describe(Kind kind, const QString& message = {});

private:
    Kind m_kind;
    QString m_message;
};

// The interpreter could not be started at all; carries the system's reason.
class ScriptLaunchError : public std::runtime_error {
public:
    explicit ScriptLaunchError(const QString& reason)
        : std::runtime_error(reason.toStdString())
        , m_reason(reason)
    {
    }
    [[nodiscard]] const QString& localizedDescription() const { return m_reason; }

private:
    QString m_reason;
};
