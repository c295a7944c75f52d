#include "BuildOutcome.h"

#include <QRegularExpression>

namespace {

const QString separator = QStringLiteral(" — ");

struct Counts {
    std::optional<int> placed;
    std::optional<int> total;
    int refused = 0;
};

// "3/3 clips appended" (the story build) or "2 clips appended, 1 failed" (the older build).
Counts countsOf(const QString& head)
{
    static const QRegularExpression counted(
        QStringLiteral(R"(^(\d+)(?:/(\d+))? clips appended(?:, (\d+) failed)?$)"));
    const QRegularExpressionMatch match = counted.match(head.trimmed());
    Counts counts;
    if (!match.hasMatch())
        return counts;
    counts.placed = match.captured(1).toInt();
    if (match.hasCaptured(2) && !match.captured(2).isEmpty())
        counts.total = match.captured(2).toInt();
    if (match.hasCaptured(3) && !match.captured(3).isEmpty())
        counts.refused = match.captured(3).toInt();
    return counts;
}

} // namespace

BuildOutcome BuildOutcome::failed(const QString& cause)
{
    BuildOutcome outcome;
    outcome.kind = Kind::failed;
    outcome.cause = cause.trimmed();
    const Counts counts = countsOf(outcome.cause.section(separator, 0, 0));
    outcome.placed = counts.placed;
    outcome.total = counts.total;
    outcome.line = QStringLiteral("✗ ") + outcome.cause;
    return outcome;
}

BuildOutcome BuildOutcome::succeeded(const QString& answer)
{
    const QString text = answer.trimmed();
    const qsizetype cut = text.indexOf(separator);
    const QString head = cut < 0 ? text : text.left(cut);
    const QString notes = cut < 0 ? QString() : text.mid(cut + separator.size()).trimmed();
    const Counts counts = countsOf(head);

    BuildOutcome outcome;
    outcome.placed = counts.placed;
    outcome.total = counts.total;
    QStringList causes;
    if (counts.refused > 0)
        causes.append(QString::number(counts.refused) + QStringLiteral(" failed"));
    if (!notes.isEmpty())
        causes.append(notes);
    outcome.cause = causes.join(separator);
    // A build that placed no clip made no story, whatever its answer's word for it.
    if (counts.placed && *counts.placed == 0) {
        outcome.kind = Kind::failed;
        outcome.line = QStringLiteral("✗ ") + text;
        return outcome;
    }
    const bool short_ = counts.placed && counts.total && *counts.placed < *counts.total;
    outcome.kind = short_ || !causes.isEmpty() ? Kind::partial : Kind::done;
    outcome.line = QStringLiteral("✓ ") + text;
    return outcome;
}

BuildOutcome BuildOutcome::fromLine(const QString& line)
{
    BuildOutcome outcome;
    if (line.startsWith(QStringLiteral("✓"))) {
        outcome = succeeded(line.mid(1));
    } else {
        // A line without the mark of a timeline made is no success.
        outcome = failed(line.startsWith(QStringLiteral("✗")) ? line.mid(1) : line);
    }
    outcome.line = line;
    return outcome;
}

QString BuildOutcome::kindName() const
{
    switch (kind) {
    case Kind::done:
        return QStringLiteral("done");
    case Kind::partial:
        return QStringLiteral("partial");
    case Kind::failed:
        break;
    }
    return QStringLiteral("failed");
}
