#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>

// Operations a view starts without awaiting them. A task that nobody awaits keeps its exception
// to itself, so an operation started from QML runs inside reportingFailures(), which awaits it
// and hands anything escaping it to the owner, which publishes it as its error state.
namespace StartedTask {

using Report = std::function<void(std::exception_ptr)>;

// Awaits `operation`; a failure escaping it goes to `report` (which checks that its owner is
// still alive before touching it).
[[nodiscard]] QCoro::Task<void> reportingFailures(QCoro::Task<void> operation, Report report);

// The text of a failure that is not one of the owner's own error types.
[[nodiscard]] QString text(std::exception_ptr failure);

} // namespace StartedTask
