#pragma once

#include "models/ModelEnums.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The wizard's fixed tables and the texts its pages compute. Plain functions, so the tables and
// the formulas are tested without a window; the pages only lay the results out.

struct Language {
    QString code; // "auto" or a two-letter ISO 639-1 code
    QString name;
};

// The transcript languages of the setup page, in picker order.
inline const QList<Language> LANGUAGES = {
    {QStringLiteral("auto"), QStringLiteral("Auto-detect")}, {QStringLiteral("en"), QStringLiteral("English")},
    {QStringLiteral("es"), QStringLiteral("Spanish")},       {QStringLiteral("fr"), QStringLiteral("French")},
    {QStringLiteral("de"), QStringLiteral("German")},        {QStringLiteral("pt"), QStringLiteral("Portuguese")},
    {QStringLiteral("it"), QStringLiteral("Italian")},       {QStringLiteral("ja"), QStringLiteral("Japanese")},
    {QStringLiteral("zh"), QStringLiteral("Chinese")},       {QStringLiteral("ko"), QStringLiteral("Korean")},
    {QStringLiteral("ar"), QStringLiteral("Arabic")},        {QStringLiteral("ru"), QStringLiteral("Russian")},
    {QStringLiteral("hi"), QStringLiteral("Hindi")},
};

// One shown every five seconds while a run works; never empty (the page takes its index modulo
// the count).
inline const QStringList FUN_FACTS = {
    QStringLiteral("Every interview has a story waiting to be found"),
    QStringLiteral("The average mine yields 3 hidden gems"),
    QStringLiteral("Your raw earth stays local \u2014 never leaves the mine"),
    QStringLiteral("Echoes are captured to 20ms precision"),
    QStringLiteral("The canary reads your entire transcript in one pass"),
    QStringLiteral("The deepest mine we've explored was 8 hours of footage"),
    QStringLiteral("Each gem is timestamped to the spoken word"),
    QStringLiteral("The Lantern lets you guide where the AI digs"),
    QStringLiteral("Some of the best gems are found in the quietest moments"),
    QStringLiteral("Orelo. Into the mine we go."),
};

// The mode card's title ("Audit" for the audit mode, shorter than its raw value).
[[nodiscard]] QString modeLabel(MiningMode mode);
// The one-line route under the title ("Transcribe → Analyze → …").
[[nodiscard]] QString subtitle(MiningMode mode);
// The Theme colour token of the mode: "accent", "gemSapphire", "gemEmerald", "gemAmethyst".
[[nodiscard]] QString colorToken(MiningMode mode);

namespace MineTexts {

// Whole credits a run of this mode and length is expected to cost; never below 1.
[[nodiscard]] double estimatedCredits(double targetMinutes, MiningMode mode);
// "~1 credit", "~3 credits".
[[nodiscard]] QString creditsText(double credits);
// "5 min": the whole minutes, fraction dropped.
[[nodiscard]] QString lengthText(double minutes);
// "%d:%02d" of the whole seconds; minutes are not carried into hours.
[[nodiscard]] QString duration(double seconds);
// "1 file", "3 files".
[[nodiscard]] QString fileCount(qsizetype count);
// The processing page's progress figure: "40% done".
[[nodiscard]] QString progressFigure(double progress);
// The dots after the processing title at the next half-second tick: ".", "..", "...", ".".
[[nodiscard]] QString nextDots(const QString& dots);
// The fun fact shown at the next five-second tick, after the last the first again.
[[nodiscard]] int nextFact(int current);

} // namespace MineTexts
