#include "MineTables.h"

#include "platform/Numbers.h"

#include <cmath>

QString modeLabel(MiningMode mode)
{
    switch (mode) {
    case MiningMode::fullMine:
        return QStringLiteral("Full Mine");
    case MiningMode::storyMine:
        return QStringLiteral("Story Mine");
    case MiningMode::structure:
        return QStringLiteral("Structure");
    case MiningMode::audit:
        return QStringLiteral("Audit");
    }
    return {};
}

QString subtitle(MiningMode mode)
{
    switch (mode) {
    case MiningMode::fullMine:
        return QStringLiteral("Transcribe \u2192 Analyze \u2192 Translate \u2192 Subtitle \u2192 Timeline");
    case MiningMode::storyMine:
        return QStringLiteral("Existing transcript \u2192 Analyze \u2192 Build");
    case MiningMode::structure:
        return QStringLiteral("Your selects \u2192 Organize \u2192 Subtitle");
    case MiningMode::audit:
        return QStringLiteral("Existing timeline \u2192 Compare to transcript \u2192 Find buried gold");
    }
    return {};
}

QString colorToken(MiningMode mode)
{
    switch (mode) {
    case MiningMode::fullMine:
        return QStringLiteral("accent");
    case MiningMode::storyMine:
        return QStringLiteral("gemSapphire");
    case MiningMode::structure:
        return QStringLiteral("gemEmerald");
    case MiningMode::audit:
        return QStringLiteral("gemAmethyst");
    }
    return {};
}

namespace MineTexts {

double estimatedCredits(double targetMinutes, MiningMode mode)
{
    const double x = targetMinutes / 10.0;
    double c = 0;
    switch (mode) {
    case MiningMode::fullMine:
        c = std::ceil(x);
        break;
    case MiningMode::storyMine:
        c = std::ceil(x * 0.5);
        break;
    case MiningMode::structure:
        c = std::ceil(x * 0.25);
        break;
    case MiningMode::audit:
        c = std::ceil(x * 0.3);
        break;
    }
    // A length loaded from a damaged project may be NaN; it costs the minimum.
    return c >= 1 ? c : 1.0;
}

QString creditsText(double credits)
{
    return QStringLiteral("~") + QString::number(Numbers::toInt64(credits)) + QStringLiteral(" credit")
           + (credits > 1 ? QStringLiteral("s") : QString());
}

QString lengthText(double minutes)
{
    return QString::number(Numbers::toInt64(minutes)) + QStringLiteral(" min");
}

QString duration(double seconds)
{
    const std::int64_t whole = Numbers::toInt64(seconds);
    return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

QString fileCount(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" file") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString progressFigure(double progress)
{
    return Numbers::fixed(progress, 1) + QStringLiteral(" credits used");
}

QString nextDots(const QString& dots)
{
    return QString(static_cast<int>(dots.size() % 3) + 1, QLatin1Char('.'));
}

int nextFact(int current)
{
    const int n = static_cast<int>(FUN_FACTS.size());
    return ((current % n) + 1 + n) % n;
}

} // namespace MineTexts
