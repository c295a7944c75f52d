#pragma once

#include <QtGlobal>

#include <functional>
#include <limits>

// How many threads or children a piece of work may take, and work shared among threads.
namespace Workers {

// The processors this machine has, at least 1.
[[nodiscard]] int processors();

// How many workers a piece of work may take now: the processors with nothing to run (the asking
// thread's own among them), at least 1 and at most `cap`. A worker beyond the idle processors
// only takes time from the others.
[[nodiscard]] int now(int cap = std::numeric_limits<int>::max());

// Puts an idle count in the system's place (tests); an empty function asks the system again.
void setIdleCount(std::function<int()> count);

// Runs work(i) for every i in [0, count) on up to `threads` threads, the caller's among them,
// each taking the next index not yet taken, and returns once they have all ended. The first
// exception `work` throws stops the handing out of indices and is thrown again here.
void forEach(qsizetype count, int threads, const std::function<void(qsizetype)>& work);

// The threads forEach has started beside its callers since the program began (tests).
[[nodiscard]] qint64 helpersStarted();

} // namespace Workers
