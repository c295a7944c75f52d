#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// Runs a few file commands with administrator rights (changes inside Resolve's plugin folder).
//
// A request is a list of steps; each step is one command given as an argument list: an absolute
// program path followed by its arguments, paths after "--". Steps run in order and the first
// failing one stops the rest. Outside text (paths, versions) never becomes shell syntax:
//  - macOS: osascript runs `do shell script "…" with administrator privileges`; every word is
//    quoted as one shell word ('…', with ' written as '\'') and the command is then escaped for
//    the AppleScript string literal.
//  - elsewhere: pkexec runs /bin/sh with a fixed script made only of "$1" "$2" … references, the
//    words themselves passed as separate arguments.
// Tests inject a runner that performs the same steps with the user's own rights.
class AdminRunner {
public:
    using Steps = QList<QStringList>;

    struct Outcome {
        enum class Status { succeeded, couldNotStart, failed };
        Status status = Status::succeeded;
        // What the failing command (or the password prompt) reported, or why the runner could not
        // start (a program that is not installed); empty when it said nothing.
        QString message;

        [[nodiscard]] bool ok() const { return status == Status::succeeded; }
        // Why the steps did not run through, nullopt when they did: `notStarted` (with the runner's
        // reason after it) when the runner could not start, else the command's own message, or
        // `silent` when it said nothing.
        [[nodiscard]] std::optional<QString> failure(const QString& notStarted, const QString& silent) const
        {
            switch (status) {
            case Status::succeeded: return std::nullopt;
            case Status::couldNotStart:
                return message.isEmpty() ? notStarted : notStarted + QStringLiteral(": ") + message;
            case Status::failed: break;
            }
            return message.isEmpty() ? silent : message;
        }
    };

    virtual ~AdminRunner() = default;

    [[nodiscard]] virtual QCoro::Task<Outcome> run(Steps steps) = 0;

    // The platform's runner (osascript on macOS, pkexec elsewhere).
    [[nodiscard]] static std::shared_ptr<AdminRunner> system();
    // The runner of other systems than macOS with the pkexec at `program`.
    [[nodiscard]] static std::shared_ptr<AdminRunner> pkexec(const QString& program);

    // One shell word: 'text', with every ' written as '\''.
    [[nodiscard]] static QString shellWord(const QString& word);
    // The steps as one shell command: quoted words, steps joined by " && ".
    [[nodiscard]] static QString shellCommand(const Steps& steps);
    // The AppleScript source that runs shellCommand(steps) with administrator privileges.
    [[nodiscard]] static QString appleScriptSource(const Steps& steps);
    // Arguments for /bin/sh: {"-c", "\"$1\" \"$2\" && \"$3\" …", "sh", word1, word2, …}.
    [[nodiscard]] static QStringList positionalShellArguments(const Steps& steps);
    // The message of an osascript failure: the text after "execution error: " without the
    // trailing error number, or the trimmed output when it has no such part.
    [[nodiscard]] static QString appleScriptErrorMessage(const QString& standardError);
};
