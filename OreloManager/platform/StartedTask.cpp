/*
 * Awaits an operation, passes on whatever it throws, and turns such a failure into text for
 * display.
 */
#include "StartedTask.h"

#include <utility>

namespace StartedTask {

QCoro::Task<void> reportingFailures(QCoro::Task<void> operation, Report report)
{
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        report(failure);
}

// The pointer must not be null, since rethrowing a null one is undefined.
QString text(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unexpected error");
    }
}

} // namespace StartedTask
