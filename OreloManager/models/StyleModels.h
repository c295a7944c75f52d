#pragma once

#include "ModelVariant.h"

#include <QList>
#include <QString>

#include <optional>

// How the story should be cut: six values from 0 to 1. The record clamps nothing.
struct StyleSliders {
    Q_GADGET
    Q_PROPERTY(double pace MEMBER pace)
    Q_PROPERTY(double structure MEMBER structure)
    Q_PROPERTY(double emotion MEMBER emotion)
    Q_PROPERTY(double length MEMBER length)
    Q_PROPERTY(double boldness MEMBER boldness)
    Q_PROPERTY(double silence MEMBER silence)
public:
    double pace = 0.5;
    double structure = 0.5;
    double emotion = 0.5;
    double length = 0.5;
    double boldness = 0.3;
    double silence = 0.5;

    // Exact comparison, no tolerance.
    friend bool operator==(const StyleSliders&, const StyleSliders&) = default;
};

// One slider as shown. `id` equals the name of the field it edits, so a view can also reach the
// value as sliders[definition.id].
struct SliderDefinition {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString low MEMBER low)
    Q_PROPERTY(QString high MEMBER high)
public:
    QString id;
    QString label;
    QString low;  // caption at the 0 end
    QString high; // caption at the 1 end
    double StyleSliders::*keyPath = nullptr;
};

struct StylePreset {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString description MEMBER description)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(StyleSliders sliders MEMBER sliders)
public:
    QString id;
    QString name;
    QString description; // one line, the button's help text
    QString icon;        // symbol name
    StyleSliders sliders;
};

// The six sliders in display order.
inline const QList<SliderDefinition> SLIDER_DEFINITIONS = {
    {QStringLiteral("pace"), QStringLiteral("Pace"), QStringLiteral("Meditative"), QStringLiteral("High Energy"),
     &StyleSliders::pace},
    {QStringLiteral("structure"), QStringLiteral("Structure"), QStringLiteral("Freeform"), QStringLiteral("Rigid"),
     &StyleSliders::structure},
    {QStringLiteral("emotion"), QStringLiteral("Emotion"), QStringLiteral("Reserved"), QStringLiteral("Raw"),
     &StyleSliders::emotion},
    {QStringLiteral("length"), QStringLiteral("Length"), QStringLiteral("Tight Cut"), QStringLiteral("Extended"),
     &StyleSliders::length},
    {QStringLiteral("boldness"), QStringLiteral("Boldness"), QStringLiteral("Conservative"), QStringLiteral("Bold"),
     &StyleSliders::boldness},
    {QStringLiteral("silence"), QStringLiteral("Silence"), QStringLiteral("Fill"), QStringLiteral("Breathe"),
     &StyleSliders::silence},
};

// The eight presets in the order of the preset grid. Sliders: pace, structure, emotion, length,
// boldness, silence.
inline const QList<StylePreset> STYLE_PRESETS = {
    {QStringLiteral("cinema-verite"), QStringLiteral("Cin\u00e9ma V\u00e9rit\u00e9"),
     QStringLiteral("Observational, long takes, raw emotion"), QStringLiteral("eye"),
     StyleSliders{0.2, 0.15, 0.8, 0.8, 0.4, 0.85}},
    {QStringLiteral("corporate"), QStringLiteral("Corporate"), QStringLiteral("Tight, message-driven, clear arc"),
     QStringLiteral("briefcase"), StyleSliders{0.7, 0.9, 0.3, 0.25, 0.1, 0.2}},
    {QStringLiteral("wayfarer"), QStringLiteral("Wayfarer"), QStringLiteral("Experiential, curious, builds to intimacy"),
     QStringLiteral("fork.knife"), StyleSliders{0.4, 0.6, 0.7, 0.65, 0.5, 0.6}},
    {QStringLiteral("campfire"), QStringLiteral("Campfire"), QStringLiteral("Meditative, slow burn, poetic"),
     QStringLiteral("flame"), StyleSliders{0.15, 0.3, 0.6, 0.9, 0.2, 0.9}},
    {QStringLiteral("sizzle"), QStringLiteral("Sizzle"), QStringLiteral("Fast, high energy, best moments"),
     QStringLiteral("bolt"), StyleSliders{0.95, 0.7, 0.85, 0.1, 0.7, 0.05}},
    {QStringLiteral("essay"), QStringLiteral("Essay Film"), QStringLiteral("Intellectual, layered, thesis-driven"),
     QStringLiteral("text.book.closed"), StyleSliders{0.35, 0.75, 0.4, 0.7, 0.6, 0.5}},
    {QStringLiteral("outdoor"), QStringLiteral("Outdoor"), QStringLiteral("Energetic but grounded, sense of place"),
     QStringLiteral("mountain.2"), StyleSliders{0.55, 0.5, 0.6, 0.5, 0.4, 0.7}},
    {QStringLiteral("portrait"), QStringLiteral("Portrait"), QStringLiteral("Character-first, intimate deep dive"),
     QStringLiteral("person.crop.circle"), StyleSliders{0.3, 0.45, 0.75, 0.7, 0.3, 0.65}},
};

// The preset with this id; none for an id that is not in the table.
[[nodiscard]] std::optional<StylePreset> stylePreset(const QString& id);
