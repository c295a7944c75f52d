/*
 * Reads a build script's JSON record into one verdict with the line that shows it. The record's
 * own word is only a starting point: the counts and the list of lacks can lower a "done" to
 * partial or failed, but nothing raises a worse word.
 */
#include "BuildOutcome.h"

#include <QJsonArray>

namespace {

const QString separator = QStringLiteral(" — ");

// A value that is not an array gives an empty list; entries that are not strings, or are blank,
// are skipped.
QStringList texts(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& item : value.toArray())
        if (const QString text = item.toString().trimmed(); !text.isEmpty())
            out.append(text);
    return out;
}

std::optional<int> count(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The upper bound is tested before the cast, which is undefined for a double an int cannot
    // hold. A fraction such as 2.5 gives no count instead of a rounded one.
    if (number < 0 || number > 1e9 || number != double(int(number)))
        return std::nullopt;
    return int(number);
}

} // namespace

BuildOutcome BuildOutcome::failed(const QString& cause)
{
    BuildOutcome outcome;
    outcome.kind = Kind::failed;
    outcome.cause = cause.trimmed();
    outcome.line = glyph(Kind::failed) + u' ' + outcome.cause;
    return outcome;
}

std::optional<BuildOutcome> BuildOutcome::fromRecord(const QJsonObject& record)
{
    const QString said = record.value(QStringLiteral("outcome")).toString();
    if (said != QLatin1String("done") && said != QLatin1String("partial") && said != QLatin1String("failed"))
        return std::nullopt;
    const QString text = record.value(QStringLiteral("text")).toString().trimmed();
    const QStringList lacks = texts(record.value(QStringLiteral("lacks")));
    // A failed build takes its text as the cause and keeps its counts, without lacks or remarks.
    if (said == QLatin1String("failed")) {
        BuildOutcome outcome = failed(text);
        outcome.placed = count(record.value(QStringLiteral("placed")));
        outcome.total = count(record.value(QStringLiteral("total")));
        return outcome;
    }
    BuildOutcome outcome;
    outcome.placed = count(record.value(QStringLiteral("placed")));
    outcome.total = count(record.value(QStringLiteral("total")));
    outcome.remarks = texts(record.value(QStringLiteral("remarks")));
    outcome.cause = lacks.join(separator);
    // A timeline without a clip is no story; one short of the story's moments is part of it,
    // whatever the word for it.
    if (outcome.placed && *outcome.placed == 0) {
        outcome.kind = Kind::failed;
    } else {
        // With 3 of 5 placed the build is partial even when the record says "done"; if either
        // count is unknown, this test decides nothing.
        const bool short_ = outcome.placed && outcome.total && *outcome.placed < *outcome.total;
        outcome.kind = said == QLatin1String("partial") || short_ || !lacks.isEmpty() ? Kind::partial : Kind::done;
    }
    outcome.line = glyph(outcome.kind) + u' ' + (QStringList(text) + lacks + outcome.remarks).join(separator);
    return outcome;
}

QString BuildOutcome::glyph(Kind kind)
{
    switch (kind) {
    case Kind::done:
        return QStringLiteral("✓");
    case Kind::partial:
        return QStringLiteral("⚠");
    case Kind::none:
    case Kind::failed:
        break;
    }
    return QStringLiteral("✗");
}
