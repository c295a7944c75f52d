/*
 * Runs a list of file commands with administrator rights in one child process, so a single exit
 * code and error text cover the whole list. The steps are first turned into text by static
 * builders: a quoted shell command inside AppleScript source for osascript, or a script of
 * numbered references with the words passed beside it for pkexec. Each runner awaits
 * ChildProcess::run() and hands its result to outcomeOf(), along with the function that can read
 * that tool's error output.
 */
#include "AdminRunner.h"

#include "ChildProcess.h"
#include "Paths.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// How the privileged run ended; `complaint` reads the failing command's message from its errors.
AdminRunner::Outcome outcomeOf(const ProcessResult& result, QString (*complaint)(const QString& standardError))
{
    AdminRunner::Outcome outcome;
    // Checked first because a process that never started also has a nonzero exitCode (-1). The
    // message stays empty here, and PkexecRunner fills it in.
    if (!result.started)
        outcome.status = AdminRunner::Outcome::Status::couldNotStart;
    else if (result.crashed || result.exitCode != 0) {
        outcome.status = AdminRunner::Outcome::Status::failed;
        outcome.message = complaint(QString::fromUtf8(result.standardError));
    }
    return outcome;
}

// The last line is the failing command's complaint (or pkexec's own).
QString lastLine(const QString& standardError)
{
    const QStringList lines = standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

class OsascriptRunner final : public AdminRunner {
public:
    QCoro::Task<Outcome> run(Steps steps) override
    {
        const QStringList arguments{QStringLiteral("-e"), appleScriptSource(steps)};
        const ProcessResult result = co_await ChildProcess::run(QStringLiteral("/usr/bin/osascript"), arguments);
        co_return outcomeOf(result, appleScriptErrorMessage);
    }
};

class PkexecRunner final : public AdminRunner {
public:
    explicit PkexecRunner(QString program) : m_program(std::move(program)) {}

    QCoro::Task<Outcome> run(Steps steps) override
    {
        QStringList arguments{QStringLiteral("/bin/sh")};
        // pkexec starts /bin/sh with the rights, and the words follow as plain arguments.
        arguments += positionalShellArguments(steps);
        const QFileInfo program(m_program);
        // Tested before the start so that a missing pkexec yields advice on what to install
        // instead of a bare process error.
        if (!program.isFile() || !program.isExecutable()) {
            Outcome missing;
            missing.status = Outcome::Status::couldNotStart;
            missing.message = QStringLiteral("pkexec, which asks for the administrator's password, is not installed "
                                             "(Debian package \u201cpkexec\u201d)");
            co_return missing;
        }
        const ProcessResult result = co_await ChildProcess::run(m_program, arguments);
        Outcome outcome = outcomeOf(result, lastLine);
        if (!result.started)
            outcome.message = m_program + QStringLiteral(" did not start: ") + result.errorString;
        co_return outcome;
    }

private:
    QString m_program;
};

QString appleScriptLiteralBody(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        // The shell quoting itself brings in backslashes, so this must run after it: it's is
        // 'it'\''s' for the shell and 'it'\\''s' inside the literal.
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

std::shared_ptr<AdminRunner> AdminRunner::system()
{
#ifdef Q_OS_MACOS
    return std::make_shared<OsascriptRunner>();
#else
    return pkexec(Tools::find(QStringLiteral("/usr/bin/pkexec"), QStringLiteral("pkexec")));
#endif
}

std::shared_ptr<AdminRunner> AdminRunner::pkexec(const QString& program)
{
    return std::make_shared<PkexecRunner>(program);
}

QString AdminRunner::shellWord(const QString& word)
{
    QString out = word;
    // Inside single quotes the shell treats no other character specially, so only the quote needs
    // work: close, add an escaped quote, reopen.
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString AdminRunner::shellCommand(const Steps& steps)
{
    QStringList commands;
    for (const QStringList& step : steps) {
        QStringList words;
        for (const QString& word : step)
            words << shellWord(word);
        commands << words.join(QLatin1Char(' '));
    }
    return commands.join(QStringLiteral(" && "));
}

QString AdminRunner::appleScriptSource(const Steps& steps)
{
    return QStringLiteral("do shell script \"") + appleScriptLiteralBody(shellCommand(steps))
        + QStringLiteral("\" with administrator privileges");
}

QStringList AdminRunner::positionalShellArguments(const Steps& steps)
{
    QStringList commands;
    QStringList words;
    for (const QStringList& step : steps) {
        QStringList refs;
        for (const QString& word : step) {
            words << word;
            // Numbered after the append, so counting starts at 1 and runs on across steps: {a, b}
            // and {c} give "${1}" "${2}" && "${3}". Without the braces, $10 would be read as $1
            // followed by 0.
            refs << QStringLiteral("\"${%1}\"").arg(words.size());
        }
        commands << refs.join(QLatin1Char(' '));
    }
    // The "sh" after the script fills $0, so the first word lands in $1.
    return QStringList{QStringLiteral("-c"), commands.join(QStringLiteral(" && ")), QStringLiteral("sh")} + words;
}

QString AdminRunner::appleScriptErrorMessage(const QString& standardError)
{
    static const QRegularExpression trailingNumber(QStringLiteral("\\s*\\(-?\\d+\\)\\s*$"));
    const QString marker = QStringLiteral("execution error: ");
    QString text = standardError.trimmed();
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return text;
    text = text.mid(at + marker.size());
    // Only a number at the very end goes: "cp: denied (1)" becomes "cp: denied".
    text.remove(trailingNumber);
    return text.trimmed();
}
