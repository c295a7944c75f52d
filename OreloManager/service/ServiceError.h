#pragma once

#include <QString>

#include <exception>

// Base of the service layer's errors. Each carries the fixed English text that managers publish
// as their error message (`localizedDescription`), and a short rendering with the case and its
// values for console lines (`debugDescription`).
class ServiceError : public std::exception {
public:
    [[nodiscard]] virtual QString localizedDescription() const = 0;
    [[nodiscard]] virtual QString debugDescription() const { return localizedDescription(); }
    [[nodiscard]] const char* what() const noexcept override { return "service error"; }
};

// A failure that the platform describes itself (a file that cannot be read or written, a
// transfer that breaks off): its text is shown as the platform gives it.
class PlatformError : public ServiceError {
public:
    explicit PlatformError(QString description)
        : m_description(std::move(description))
    {
    }
    [[nodiscard]] QString localizedDescription() const override { return m_description; }
    [[nodiscard]] QString debugDescription() const override
    {
        return QStringLiteral("PlatformError(\"") + m_description + QStringLiteral("\")");
    }

private:
    QString m_description;
};

// The owner of a running operation went away (its tab was closed) before the operation ended.
class OperationCancelled : public ServiceError {
public:
    [[nodiscard]] QString localizedDescription() const override { return QStringLiteral("The operation was cancelled."); }
    [[nodiscard]] QString debugDescription() const override { return QStringLiteral("OperationCancelled"); }
};
