#include "Theme.h"

#include "AppFonts.h"
#include "Color.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>

namespace {

QVariantMap stop(qreal position, const QColor& color)
{
    return {{QStringLiteral("position"), position}, {QStringLiteral("color"), color}};
}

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
    }
    QFont font(family);
    // The emoji face stands behind every design, for the log's markers.
    font.setFamilies({family, AppFonts::emoji()});
    const qreal finite = std::isfinite(size) ? std::clamp(size, 1.0, 512.0) : 12.0;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(finite))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    font.setItalic(italic);
    return font;
}

} // namespace

Theme::Theme(QObject* parent)
    : QObject(parent)
    , m_background(hex(QStringLiteral("1A1612")))
    , m_foreground(hex(QStringLiteral("F5E6C8")))
    , m_accent(hex(QStringLiteral("e8440a")))
    , m_accentHover(hex(QStringLiteral("ff6a30")))
    , m_muted(hex(QStringLiteral("211E18")))
    , m_border(hex(QStringLiteral("3A3228")))
    , m_textMuted(hex(QStringLiteral("A89880")))
    , m_textSecondary(hex(QStringLiteral("C4B8A0")))
    , m_surface(hex(QStringLiteral("211E18")))
    , m_surfaceHover(hex(QStringLiteral("2A2520")))
    , m_cardBg(hex(QStringLiteral("241F19")))
    , m_cardBorder(opacity(hex(QStringLiteral("F5E6C8")), 0.06))
    , m_success(hex(QStringLiteral("4A9E6D")))
    , m_warning(hex(QStringLiteral("D4A843")))
    , m_error(hex(QStringLiteral("C44A3F")))
    , m_gemEmerald(hex(QStringLiteral("4A9E6D")))
    , m_gemSapphire(hex(QStringLiteral("4A7EB5")))
    , m_gemAmethyst(hex(QStringLiteral("8B5EB5")))
    , m_gemRuby(hex(QStringLiteral("C44A3F")))
    , m_gemTopaz(hex(QStringLiteral("D4A843")))
    , m_gemOpal(hex(QStringLiteral("7EBBB5")))
    , m_torchGlow(hex(QStringLiteral("E8A040")))
    , m_systemGreen(QColor::fromRgb(52, 199, 89))
    , m_systemRed(QColor::fromRgb(255, 59, 48))
    , m_systemGray(QColor::fromRgb(142, 142, 147))
    , m_systemOrange(QColor::fromRgb(255, 149, 0))
    , m_systemYellow(QColor::fromRgb(255, 204, 0))
    , m_systemBlue(QColor::fromRgb(0, 122, 255))
{
    AppFonts::load();
    m_chapterGems = {m_gemEmerald, m_gemSapphire, m_gemAmethyst, m_gemRuby, m_gemTopaz, m_gemOpal};
    m_accentGradient = linearGradient(hex(QStringLiteral("e8440a")), hex(QStringLiteral("C43608")), {0, 0}, {1, 1});
    m_subtleGradient = linearGradient(opacity(hex(QStringLiteral("F5E6C8")), 0.04), Qt::transparent, {0, 0}, {1, 1});
    m_glassGradient = linearGradient(opacity(hex(QStringLiteral("F5E6C8")), 0.06),
                                     opacity(hex(QStringLiteral("E8A040")), 0.02), {0.5, 0}, {0.5, 1});
    m_torchRadial = {
        {QStringLiteral("kind"), QStringLiteral("radial")},
        {QStringLiteral("stops"),
         QVariantList{stop(0, opacity(hex(QStringLiteral("E8A040")), 0.08)), stop(1, QColor(Qt::transparent))}},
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

QColor Theme::opacity(const QColor& color, qreal opacity)
{
    QColor c = color;
    c.setAlphaF(static_cast<float>(std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0));
    return c;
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
    static const QStringList gems{QStringLiteral("4A9E6D"), QStringLiteral("4A7EB5"), QStringLiteral("8B5EB5"),
                                  QStringLiteral("C44A3F"), QStringLiteral("D4A843"), QStringLiteral("7EBBB5")};
    const int i = ((index % 6) + 6) % 6;
    const QColor gem = hex(gems.at(i));
    return linearGradient(opacity(gem, 0.7), opacity(gem, 0.2), {0, 0}, {1, 1});
}

QFont Theme::largeTitle(qreal size)
{
    return makeFont(size, QFont::Bold, Design::Serif, false);
}
QFont Theme::title(qreal size)
{
    return makeFont(size, QFont::DemiBold, Design::Serif, false);
}
QFont Theme::title2(qreal size)
{
    return makeFont(size, QFont::Medium, Design::Serif, false);
}
QFont Theme::headline(qreal size)
{
    return makeFont(size, QFont::DemiBold, Design::Standard, false);
}
QFont Theme::body(qreal size)
{
    return makeFont(size, QFont::Normal, Design::Standard, false);
}
QFont Theme::callout(qreal size)
{
    return makeFont(size, QFont::Normal, Design::Standard, false);
}
QFont Theme::subheadline(qreal size)
{
    return makeFont(size, QFont::Normal, Design::Standard, false);
}
QFont Theme::caption(qreal size)
{
    return makeFont(size, QFont::Normal, Design::Standard, false);
}
QFont Theme::caption2(qreal size)
{
    return makeFont(size, QFont::Normal, Design::Standard, false);
}
QFont Theme::mono(qreal size)
{
    return makeFont(size, QFont::Normal, Design::Monospaced, false);
}
QFont Theme::system(qreal size, int weight, Theme::Design design, bool italic)
{
    return makeFont(size, weight, design, italic);
}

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
