#pragma once

#include "ChildProcess.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// How the application runs its Resolve scripts, for the pipeline and the bridge alike: one
// interpreter, one environment, scripts shipped as resource .py files that take every value from
// one JSON argument, and the helper module they import (orelo_resolve.py) on PYTHONPATH.
namespace ResolveScript {

// The interpreter: /opt/homebrew/bin/python3 when it exists, else python3 on PATH.
[[nodiscard]] QString python3();

// The application's environment with RESOLVE_SCRIPT_API, RESOLVE_SCRIPT_LIB, PYTHONPATH (Resolve's
// "Modules" folder, then the helper module's folder; an inherited value is replaced) and
// PYTHONIOENCODING=utf-8.
[[nodiscard]] QProcessEnvironment environment();

// The private folder holding orelo_resolve.py, written on first use; empty when it could not be.
[[nodiscard]] QString helperFolder();

// The text of a shipped script (a resource path such as ":/pipeline/scripts/build_timeline.py");
// empty when there is none.
[[nodiscard]] QString source(const QString& resource);

// Arguments for `python3 -c`: the source, then `data` with "modulesDir" added as one JSON text.
[[nodiscard]] QStringList arguments(const QString& source, QJsonObject data);

// How long a script may wait for Resolve before it is ended, and the status that says so:
// "Resolve did not answer within 60 s".
inline constexpr std::chrono::milliseconds defaultTimeout{60 * 1000};
[[nodiscard]] QString timeoutText(std::chrono::milliseconds limit);
// The status for a script that went silent for `limit` part-way: "Resolve gave no answer for 60 s".
[[nodiscard]] QString silenceText(std::chrono::milliseconds limit);

// A script's answer, the one shape every script answers in: the JSON object on the last line of
// its output (orelo_resolve.answer), {"error": why} when it failed; the lines before it are its
// notes ("LOG:…", "PROGRESS:…"). Nothing when the last line is no JSON object.
[[nodiscard]] std::optional<QJsonObject> answer(const QString& output);

// Runs `source` with `data`. `options.environment`, when unset, becomes environment();
// `options.timeout`, when neither it nor `options.silence` is set, becomes defaultTimeout (a script
// bounded by its silence runs as long as it keeps answering, up to ChildProcess::defaultLimit).
[[nodiscard]] QCoro::Task<ProcessResult> run(QString source, QJsonObject data, ChildProcess::Options options = {});

} // namespace ResolveScript
