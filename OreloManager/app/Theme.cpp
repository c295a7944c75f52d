/*
 * Turns one fixed palette into the colours, gradients and fonts that the views draw with. The
 * constructor fills the colour and gradient members once from the palette, while logColor,
 * stepGradient and the font functions compute their answer at each call. Gradients are plain maps
 * whose "kind" entry says which other keys to expect. Font functions call AppFonts::load() before
 * asking for a family name, so they do not depend on a Theme object having been made first.
 */
#include "Theme.h"

#include "AppFonts.h"
#include "Color.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The values the tokens, gradients and log colours are made from.
namespace Palette {
constexpr QRgb background = qRgb(0x1A, 0x16, 0x12);
constexpr QRgb cream = qRgb(0xF5, 0xE6, 0xC8);
constexpr QRgb accent = qRgb(0xE8, 0x44, 0x0A);
constexpr QRgb accentHover = qRgb(0xFF, 0x6A, 0x30);
constexpr QRgb surface = qRgb(0x21, 0x1E, 0x18);
constexpr QRgb surfaceHover = qRgb(0x2A, 0x25, 0x20);
constexpr QRgb border = qRgb(0x3A, 0x32, 0x28);
constexpr QRgb textMuted = qRgb(0xA8, 0x98, 0x80);
constexpr QRgb textSecondary = qRgb(0xC4, 0xB8, 0xA0);
constexpr QRgb cardBg = qRgb(0x24, 0x1F, 0x19);
constexpr QRgb torch = qRgb(0xE8, 0xA0, 0x40);
constexpr QRgb emerald = qRgb(0x4A, 0x9E, 0x6D);
constexpr QRgb sapphire = qRgb(0x4A, 0x7E, 0xB5);
constexpr QRgb amethyst = qRgb(0x8B, 0x5E, 0xB5);
constexpr QRgb ruby = qRgb(0xC4, 0x4A, 0x3F);
constexpr QRgb topaz = qRgb(0xD4, 0xA8, 0x43);
constexpr QRgb opal = qRgb(0x7E, 0xBB, 0xB5);
// The order matters: stepGradient picks by position and the constructor copies the list in this
// order into the chapter colours, so moving an entry recolours both.
constexpr std::array<QRgb, 6> gems{emerald, sapphire, amethyst, ruby, topaz, opal};
// The platform's named colours in their dark-appearance shades: the window is always dark.
constexpr QRgb systemGreen = qRgb(48, 209, 88);
constexpr QRgb logDim = qRgb(89, 89, 89);
} // namespace Palette

QColor rgb(QRgb value)
{
    return QColor::fromRgb(value);
}

// linearGradient and the radial map in the constructor both build their "stops" list from this, so
// the two key names must stay in step with whatever reads the maps.
QVariantMap stop(qreal position, const QColor& color)
{
    return {{QStringLiteral("position"), position}, {QStringLiteral("color"), color}};
}

// Builds a font from the design's family, with size and weight forced into a usable range instead
// of being refused.
QFont makeFont(qreal size, int weight, Theme::Design design, bool italic)
{
    AppFonts::load();
    QString family;
    switch (design) {
    case Theme::Design::Standard:
        family = AppFonts::sans();
        break;
    case Theme::Design::Serif:
        family = AppFonts::serif();
        break;
    case Theme::Design::Monospaced:
        family = AppFonts::mono();
        break;
    case Theme::Design::Rounded:
        family = AppFonts::rounded();
        break;
    }
    QFont font(family);
    // The emoji face stands behind every design, for the log's markers.
    font.setFamilies({family, AppFonts::emoji()});
    // NaN would slip through the clamp, so a size that is not finite becomes 12 first. Others are
    // held to 1 to 512 and rounded to whole pixels, halves upwards: 13.5 gives 14, and 0 gives 1.
    const qreal finite = std::isfinite(size) ? std::clamp(size, 1.0, 512.0) : 12.0;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(finite))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(italic);
    return font;
}

} // namespace

// Several members share one palette entry: success, warning and error are the emerald, topaz and
// ruby gems, and muted equals surface. Changing such an entry changes every member made from it.
Theme::Theme(QObject* parent)
    : QObject(parent)
    , m_background(rgb(Palette::background))
    , m_foreground(rgb(Palette::cream))
    , m_accent(rgb(Palette::accent))
    , m_accentHover(rgb(Palette::accentHover))
    , m_muted(rgb(Palette::surface))
    , m_border(rgb(Palette::border))
    , m_textMuted(rgb(Palette::textMuted))
    , m_textSecondary(rgb(Palette::textSecondary))
    , m_surface(rgb(Palette::surface))
    , m_surfaceHover(rgb(Palette::surfaceHover))
    , m_cardBg(rgb(Palette::cardBg))
    , m_cardBorder(opacity(rgb(Palette::cream), 0.06))
    , m_success(rgb(Palette::emerald))
    , m_warning(rgb(Palette::topaz))
    , m_error(rgb(Palette::ruby))
    , m_gemEmerald(rgb(Palette::emerald))
    , m_gemSapphire(rgb(Palette::sapphire))
    , m_gemAmethyst(rgb(Palette::amethyst))
    , m_gemRuby(rgb(Palette::ruby))
    , m_gemTopaz(rgb(Palette::topaz))
    , m_gemOpal(rgb(Palette::opal))
    , m_torchGlow(rgb(Palette::torch))
    , m_systemGreen(rgb(Palette::systemGreen))
    , m_systemRed(QColor::fromRgb(255, 69, 58))
    , m_systemGray(QColor::fromRgb(142, 142, 147))
    , m_systemOrange(QColor::fromRgb(255, 159, 10))
    , m_systemYellow(QColor::fromRgb(255, 214, 10))
    , m_systemBlue(QColor::fromRgb(10, 132, 255))
{
    AppFonts::load();
    for (const QRgb gem : Palette::gems)
        m_chapterGems.append(rgb(gem));
    // Runs from corner to corner, while the glass gradient below keeps x at 0.5 and so runs
    // straight down.
    m_subtleGradient = linearGradient(opacity(rgb(Palette::cream), 0.04), Qt::transparent, {0, 0}, {1, 1});
    m_glassGradient = linearGradient(opacity(rgb(Palette::cream), 0.06), opacity(rgb(Palette::torch), 0.02),
                                     {0.5, 0}, {0.5, 1});
    // Written out by hand because a radial gradient carries a centre and two radii where
    // linearGradient puts a start and an end.
    m_torchRadial = {
        {QStringLiteral("kind"), QStringLiteral("radial")},
        {QStringLiteral("stops"),
         QVariantList{stop(0, opacity(rgb(Palette::torch), 0.08)), stop(1, QColor(Qt::transparent))}},
        {QStringLiteral("center"), QPointF(0.5, 0.5)},
        {QStringLiteral("startRadius"), 0.0},
        {QStringLiteral("endRadius"), 300.0},
    };
}

Theme* Theme::create(QQmlEngine*, QJSEngine*)
{
    // One per engine; QML owns it.
    return new Theme;
}

QColor Theme::hex(const QString& text)
{
    return Color::fromHex(text);
}

// Replaces the colour's alpha instead of multiplying it: a half-transparent colour given 0.5 stays
// at 0.5. Values outside 0 to 1 are clamped, and one that is not finite gives full opacity.
QColor Theme::opacity(const QColor& color, qreal opacity)
{
    QColor c = color;
    c.setAlphaF(static_cast<float>(std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0));
    return c;
}

QColor Theme::logColor(ModelEnums::LogKind kind)
{
    switch (kind) {
    case LogKind::dim: return rgb(Palette::logDim);
    case LogKind::accent: return rgb(Palette::accent);
    case LogKind::green: return rgb(Palette::systemGreen);
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumeration.
    case LogKind::muted: break;
    }
    return rgb(Palette::textMuted);
}

QVariantMap Theme::linearGradient(const QColor& from, const QColor& to, QPointF start, QPointF end)
{
    return {
        {QStringLiteral("kind"), QStringLiteral("linear")},
        {QStringLiteral("stops"), QVariantList{stop(0, from), stop(1, to)}},
        {QStringLiteral("start"), start},
        {QStringLiteral("end"), end},
    };
}

QVariantMap Theme::stepGradient(int index)
{
    const int count = static_cast<int>(Palette::gems.size());
    // Wraps any index into the list. The remainder keeps the sign in C++, so count is added before
    // the second one: -1 gives -1, then 5, the opal; 7 gives 1, the sapphire. Without that, a
    // negative index would become a huge unsigned one and at() would throw.
    const QColor gem = rgb(Palette::gems.at(static_cast<std::size_t>(((index % count) + count) % count)));
    return linearGradient(opacity(gem, 0.7), opacity(gem, 0.2), {0, 0}, {1, 1});
}

QFont Theme::system(qreal size, int weight, Theme::Design design, bool italic)
{
    return makeFont(size, weight, design, italic);
}

// Like the three functions after it, returns the bare family name for callers that set size and
// weight themselves. Each loads the fonts first, so load() has to bear repeated calls.
QString Theme::sansFamily()
{
    AppFonts::load();
    return AppFonts::sans();
}
QString Theme::serifFamily()
{
    AppFonts::load();
    return AppFonts::serif();
}
QString Theme::monoFamily()
{
    AppFonts::load();
    return AppFonts::mono();
}
QString Theme::roundedFamily()
{
    AppFonts::load();
    return AppFonts::rounded();
}
