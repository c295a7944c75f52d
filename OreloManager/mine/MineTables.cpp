#include "MineTables.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>

namespace {

// What the setup page's mode cards show and what a run of each mode costs per ten minutes.
struct ModeCard {
    MiningMode mode;
    const char16_t* subtitle;
    const char16_t* colorToken;
    double creditsPerTenMinutes;
};

constexpr ModeCard modeCards[] = {
    {MiningMode::fullMine, u"Transcribe \u2192 Analyze \u2192 Translate \u2192 Subtitle \u2192 Timeline", u"accent", 1.0},
    {MiningMode::storyMine, u"Existing transcript \u2192 Analyze \u2192 Build", u"gemSapphire", 0.5},
    {MiningMode::structure, u"Your selects \u2192 Organize \u2192 Subtitle", u"gemEmerald", 0.25},
    {MiningMode::audit, u"Existing timeline \u2192 Compare to transcript \u2192 Find buried gold", u"gemAmethyst", 0.3},
};

const ModeCard& cardOf(MiningMode mode)
{
    for (const ModeCard& card : modeCards) {
        if (card.mode == mode)
            return card;
    }
    return modeCards[0]; // not reached: every mode has a card
}

} // namespace

QString modeLabel(MiningMode mode)
{
    return mode == MiningMode::audit ? QStringLiteral("Audit") : rawValue(mode);
}

QString subtitle(MiningMode mode)
{
    return QString::fromUtf16(cardOf(mode).subtitle);
}

QString colorToken(MiningMode mode)
{
    return QString::fromUtf16(cardOf(mode).colorToken);
}

namespace MineTexts {

double estimatedCredits(double targetMinutes, MiningMode mode)
{
    const double c = std::ceil(targetMinutes / 10.0 * cardOf(mode).creditsPerTenMinutes);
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
    // The run's progress as it is: a run on this machine spends no credits.
    const double shown = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    return QString::number(Numbers::roundToInt64(shown * 100)) + QStringLiteral("% done");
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
