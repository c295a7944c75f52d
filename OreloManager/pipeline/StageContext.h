#pragma once

#include "models/ModelEnums.h"
#include "platform/ChildProcess.h"

#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// Where a stage writes its run-log lines: the running pipeline's log, or a test's own list.
using StageLog = std::function<void(const QString& text, LogKind kind)>;

// What a stage of a run may use of the pipeline that runs it. Each member stays safe to use
// after that run has ended or the pipeline is gone: the log drops the line, stale() is true,
// and the network manager lives as long as a request holds it.
struct StageContext {
    StageLog log;
    // True once the run that made this context ended (cancel, reset, the next run, the pipeline
    // gone), as RunGuard::stale(); a stage tests it after every await and then returns without
    // touching anything.
    std::function<bool()> stale;
    // The requests of the run; a cancel aborts them.
    std::shared_ptr<QNetworkAccessManager> network;
    // Options for the run's children, as RunGuard::childOptions(): the end of the run stops them.
    std::function<ChildProcess::Options()> childOptions;
};
