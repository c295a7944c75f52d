#pragma once

#include "platform/ChildProcess.h"

#include <QPointer>

#include <cstdint>

class LocalPipeline;

// ---------------------------------------------------------------------------------------------
// Run generations
//
// Every run belongs to a generation. cancel(), reset() and the start of the next run end the
// current one. A coroutine takes a RunGuard when it starts (beginRun() for a run, runGuard() for a
// helper called by one) and tests it at each check point and after EVERY co_await:
//
//     const RunGuard guard = beginRun();
//     ...
//     const auto paths = co_await resolveBuild().timelineMedia(name);
//     if (guard.stale())
//         co_return;              // no log line, no published change, no file written
//
// stale() is also true once the pipeline object is gone (the wizard tab was closed while the
// coroutine was suspended), so a stale coroutine must not touch `this` at all, not even to log.
//
// A child process of the run is started with childOptions(): the end of the run stops it, and one
// started after the run ended is stopped as soon as it starts, whoever asked for it.
// ---------------------------------------------------------------------------------------------
using Generation = std::uint64_t;

class RunGuard {
public:
    RunGuard() = default;
    [[nodiscard]] bool stale() const;
    [[nodiscard]] ChildProcess::Options childOptions() const;
    [[nodiscard]] Generation generation() const { return m_generation; }
    [[nodiscard]] LocalPipeline* pipeline() const { return m_pipeline.data(); }

private:
    friend class LocalPipeline;
    RunGuard(LocalPipeline* pipeline, Generation generation);
    QPointer<LocalPipeline> m_pipeline;
    Generation m_generation = 0;
};
