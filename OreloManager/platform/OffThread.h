#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace OffThread {

// Runs `work` on a thread of its own and resumes the caller once it is done, so the window keeps
// drawing. (Callers pass a named function: GCC mis-compiles temporaries that span an await.)
[[nodiscard]] QCoro::Task<void> run(std::function<void()> work);

} // namespace OffThread
