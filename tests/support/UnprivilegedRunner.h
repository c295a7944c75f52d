#pragma once

#include "platform/AdminRunner.h"
#include "platform/ChildProcess.h"

#include <optional>

// Stands in for the administrator runner: runs the very same steps through /bin/sh with the
// user's own rights, either as the quoted command string the macOS runner hands to
// `do shell script`, or in the positional form the pkexec runner uses. A test may script the
// outcome instead (a declined password prompt, a runner that cannot start).
class UnprivilegedRunner final : public AdminRunner {
public:
    enum class Form { quotedCommand, positionalArguments };

    explicit UnprivilegedRunner(Form form = Form::quotedCommand)
        : m_form(form)
    {
    }

    QList<Steps> calls;
    std::optional<Outcome> scripted;

    QCoro::Task<Outcome> run(Steps steps) override
    {
        calls.append(steps);
        if (scripted)
            co_return Outcome(*scripted); // a copy: QCoro moves from an lvalue given to co_return
        const QStringList arguments = m_form == Form::quotedCommand
            ? QStringList{QStringLiteral("-c"), shellCommand(steps)}
            : positionalShellArguments(steps);
        const ProcessResult result = co_await ChildProcess::run(QStringLiteral("/bin/sh"), arguments);
        Outcome outcome;
        if (!result.started) {
            outcome.status = Outcome::Status::couldNotStart;
        } else if (result.crashed || result.exitCode != 0) {
            outcome.status = Outcome::Status::failed;
            const QStringList lines = QString::fromUtf8(result.standardError).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            outcome.message = lines.isEmpty() ? QString() : lines.last().trimmed();
        }
        co_return outcome;
    }

private:
    Form m_form;
};
