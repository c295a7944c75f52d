#pragma once

#include "models/ModelEnums.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointF>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The look of the whole interface in one place: colours, chapter gems, gradients, fonts,
// spacings and corner radii. Every colour is a fixed sRGB value; nothing here changes at run time.
//
// A gradient is a map the drawing components read:
//   {kind: "linear", stops: [{position, color}, …], start: QPointF, end: QPointF}   (unit points)
//   {kind: "radial", stops: […], center: QPointF, startRadius: 0, endRadius: 300}  (radii in points)
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor background MEMBER m_background CONSTANT)
    Q_PROPERTY(QColor foreground MEMBER m_foreground CONSTANT)
    Q_PROPERTY(QColor accent MEMBER m_accent CONSTANT)
    Q_PROPERTY(QColor accentHover MEMBER m_accentHover CONSTANT)
    Q_PROPERTY(QColor muted MEMBER m_muted CONSTANT)
    Q_PROPERTY(QColor border MEMBER m_border CONSTANT)
    Q_PROPERTY(QColor textMuted MEMBER m_textMuted CONSTANT)
    Q_PROPERTY(QColor textSecondary MEMBER m_textSecondary CONSTANT)
    Q_PROPERTY(QColor surface MEMBER m_surface CONSTANT)
    Q_PROPERTY(QColor surfaceHover MEMBER m_surfaceHover CONSTANT)
    Q_PROPERTY(QColor cardBg MEMBER m_cardBg CONSTANT)
    Q_PROPERTY(QColor cardBorder MEMBER m_cardBorder CONSTANT)
    Q_PROPERTY(QColor success MEMBER m_success CONSTANT)
    Q_PROPERTY(QColor warning MEMBER m_warning CONSTANT)
    Q_PROPERTY(QColor error MEMBER m_error CONSTANT)
    Q_PROPERTY(QColor gemEmerald MEMBER m_gemEmerald CONSTANT)
    Q_PROPERTY(QColor gemSapphire MEMBER m_gemSapphire CONSTANT)
    Q_PROPERTY(QColor gemAmethyst MEMBER m_gemAmethyst CONSTANT)
    Q_PROPERTY(QColor gemRuby MEMBER m_gemRuby CONSTANT)
    Q_PROPERTY(QColor gemTopaz MEMBER m_gemTopaz CONSTANT)
    Q_PROPERTY(QColor gemOpal MEMBER m_gemOpal CONSTANT)
    Q_PROPERTY(QColor torchGlow MEMBER m_torchGlow CONSTANT)
    // The platform's standard named colours, for the few places that ask for them.
    Q_PROPERTY(QColor systemGreen MEMBER m_systemGreen CONSTANT)
    Q_PROPERTY(QColor systemRed MEMBER m_systemRed CONSTANT)
    Q_PROPERTY(QColor systemGray MEMBER m_systemGray CONSTANT)
    Q_PROPERTY(QColor systemOrange MEMBER m_systemOrange CONSTANT)
    Q_PROPERTY(QColor systemYellow MEMBER m_systemYellow CONSTANT)
    Q_PROPERTY(QColor systemBlue MEMBER m_systemBlue CONSTANT)

    Q_PROPERTY(QVariantList chapterGems MEMBER m_chapterGems CONSTANT)
    Q_PROPERTY(QVariantMap subtleGradient MEMBER m_subtleGradient CONSTANT)
    Q_PROPERTY(QVariantMap glassGradient MEMBER m_glassGradient CONSTANT)
    Q_PROPERTY(QVariantMap torchRadial MEMBER m_torchRadial CONSTANT)

    Q_PROPERTY(qreal spacing2 MEMBER m_spacing2 CONSTANT)
    Q_PROPERTY(qreal spacing4 MEMBER m_spacing4 CONSTANT)
    Q_PROPERTY(qreal spacing6 MEMBER m_spacing6 CONSTANT)
    Q_PROPERTY(qreal spacing8 MEMBER m_spacing8 CONSTANT)
    Q_PROPERTY(qreal spacing12 MEMBER m_spacing12 CONSTANT)
    Q_PROPERTY(qreal spacing16 MEMBER m_spacing16 CONSTANT)
    Q_PROPERTY(qreal spacing20 MEMBER m_spacing20 CONSTANT)
    Q_PROPERTY(qreal spacing24 MEMBER m_spacing24 CONSTANT)
    Q_PROPERTY(qreal spacing32 MEMBER m_spacing32 CONSTANT)
    Q_PROPERTY(qreal spacing40 MEMBER m_spacing40 CONSTANT)
    Q_PROPERTY(qreal spacing48 MEMBER m_spacing48 CONSTANT)
    Q_PROPERTY(qreal radiusXs MEMBER m_radiusXs CONSTANT)
    Q_PROPERTY(qreal radiusSm MEMBER m_radiusSm CONSTANT)
    Q_PROPERTY(qreal radiusMd MEMBER m_radiusMd CONSTANT)
    Q_PROPERTY(qreal radiusLg MEMBER m_radiusLg CONSTANT)
    Q_PROPERTY(qreal radiusXl MEMBER m_radiusXl CONSTANT)

    Q_PROPERTY(QString sansFamily READ sansFamily CONSTANT)
    Q_PROPERTY(QString serifFamily READ serifFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString roundedFamily READ roundedFamily CONSTANT)

public:
    enum class Design { Standard, Serif, Monospaced, Rounded };
    Q_ENUM(Design)

    explicit Theme(QObject* parent = nullptr);

    static Theme* create(QQmlEngine*, QJSEngine*);

    // Colour from hex text (see Color::fromHex).
    Q_INVOKABLE static QColor hex(const QString& text);
    // The colour with its opacity set to `opacity` ("accent at 0.3 opacity").
    Q_INVOKABLE static QColor opacity(const QColor& color, qreal opacity);

    // The colour the processing log draws a line of this kind in.
    Q_INVOKABLE static QColor logColor(ModelEnums::LogKind kind);

    // One linear gradient per index: the gem at (index mod 6) from 0.7 to 0.2 opacity, top-leading
    // to bottom-trailing. A negative index counts back from the end of the list.
    Q_INVOKABLE static QVariantMap stepGradient(int index);

    // The text styles: each the system font at its default size, a weight and a design.
    Q_INVOKABLE static QFont largeTitle(qreal size = 36) { return system(size, QFont::Bold, Design::Serif); }
    Q_INVOKABLE static QFont title(qreal size = 28) { return system(size, QFont::DemiBold, Design::Serif); }
    Q_INVOKABLE static QFont title2(qreal size = 22) { return system(size, QFont::Medium, Design::Serif); }
    Q_INVOKABLE static QFont headline(qreal size = 16) { return system(size, QFont::DemiBold); }
    Q_INVOKABLE static QFont body(qreal size = 14) { return system(size); }
    Q_INVOKABLE static QFont callout(qreal size = 15) { return system(size); }
    Q_INVOKABLE static QFont subheadline(qreal size = 13) { return system(size); }
    Q_INVOKABLE static QFont caption(qreal size = 12) { return system(size); }
    Q_INVOKABLE static QFont caption2(qreal size = 11) { return system(size); }
    Q_INVOKABLE static QFont mono(qreal size = 12) { return system(size, QFont::Normal, Design::Monospaced); }
    // The system font at a size, weight (QFont::Weight, 100–900) and design, for the texts that
    // name a size and weight instead of a theme font.
    Q_INVOKABLE static QFont system(qreal size, int weight = QFont::Normal, Theme::Design design = Design::Standard,
                                    bool italic = false);

    [[nodiscard]] static QString sansFamily();
    [[nodiscard]] static QString serifFamily();
    [[nodiscard]] static QString monoFamily();
    [[nodiscard]] static QString roundedFamily();

    [[nodiscard]] static QVariantMap linearGradient(const QColor& from, const QColor& to, QPointF start, QPointF end);

private:
    QColor m_background;
    QColor m_foreground;
    QColor m_accent;
    QColor m_accentHover;
    QColor m_muted;
    QColor m_border;
    QColor m_textMuted;
    QColor m_textSecondary;
    QColor m_surface;
    QColor m_surfaceHover;
    QColor m_cardBg;
    QColor m_cardBorder;
    QColor m_success;
    QColor m_warning;
    QColor m_error;
    QColor m_gemEmerald;
    QColor m_gemSapphire;
    QColor m_gemAmethyst;
    QColor m_gemRuby;
    QColor m_gemTopaz;
    QColor m_gemOpal;
    QColor m_torchGlow;
    QColor m_systemGreen;
    QColor m_systemRed;
    QColor m_systemGray;
    QColor m_systemOrange;
    QColor m_systemYellow;
    QColor m_systemBlue;
    QVariantList m_chapterGems;
    QVariantMap m_subtleGradient;
    QVariantMap m_glassGradient;
    QVariantMap m_torchRadial;
    qreal m_spacing2 = 2;
    qreal m_spacing4 = 4;
    qreal m_spacing6 = 6;
    qreal m_spacing8 = 8;
    qreal m_spacing12 = 12;
    qreal m_spacing16 = 16;
    qreal m_spacing20 = 20;
    qreal m_spacing24 = 24;
    qreal m_spacing32 = 32;
    qreal m_spacing40 = 40;
    qreal m_spacing48 = 48;
    qreal m_radiusXs = 8;
    qreal m_radiusSm = 12;
    qreal m_radiusMd = 18;
    qreal m_radiusLg = 24;
    qreal m_radiusXl = 32;
};
