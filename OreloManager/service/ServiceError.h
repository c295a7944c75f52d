#pragma once

#include "platform/StartedTask.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <optional>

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

// The text a manager publishes for a failure that escaped one of its operations: a service error's
// own text, else what the failure says of itself.
[[nodiscard]] inline QString describeFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ServiceError& e) {
        return e.localizedDescription();
    } catch (...) {
        return StartedTask::text(std::current_exception());
    }
}

// A report for StartedTask::reportingFailures that publishes the failure through the owner's
// error setter, while the owner still exists.
template <class Owner>
[[nodiscard]] StartedTask::Report publishFailure(Owner* owner, void (Owner::*setError)(std::optional<QString>))
{
    return [owner = QPointer<Owner>(owner), setError](std::exception_ptr failure) {
        if (owner)
            (owner.data()->*setError)(describeFailure(failure));
    };
}
