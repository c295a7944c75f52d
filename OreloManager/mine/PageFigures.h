#pragma once

#include <QObject>
#include <QPointF>
#include <QVariant>
#include <QtQml/qqml.h>

// The style and results pages' figures and texts for QML: each call works them out from the
// values handed in, so the pages only lay them out.
class PageFigures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit PageFigures(QObject* parent = nullptr);

    // Style page
    Q_INVOKABLE static QString estimatedOutput(double pace, double targetMinutes);
    Q_INVOKABLE static QString percentText(double value);
    Q_INVOKABLE static double sliderValueAt(double x, double width);
    // The preset id (a text or null) after a slider wrote `sliders` (a styleSliders value).
    Q_INVOKABLE static QVariant presetAfterSliderWrite(const QVariant& presetId, const QVariant& sliders);
    // The preset's sliders, or the given ones for an unknown id.
    Q_INVOKABLE static QVariant presetSliders(const QString& presetId, const QVariant& fallback);
    // The style guide's rule, on the host's selectedPresetId (a text or null) and styleSliders:
    // both after a tap on a preset, or after a slider's write. {selectedPresetId, styleSliders}.
    Q_INVOKABLE static QVariantMap presetTapped(const QVariant& presetId, const QVariant& sliders,
                                                const QString& tapped);
    Q_INVOKABLE static QVariantMap sliderWritten(const QVariant& presetId, const QVariant& sliders,
                                                 const QString& sliderId, double value);
    Q_INVOKABLE static bool isChosenPreset(const QVariant& presetId, const QString& id);
    Q_INVOKABLE static QVariantList presets();
    Q_INVOKABLE static QVariantList sliderDefinitions();

    // Results page; `results` is a miningResults value.
    Q_INVOKABLE static QString fmtDur(double seconds);
    Q_INVOKABLE static QString countLine(const QVariant& results);
    // {shows, headline, sourceLine} from the pipeline's probe results (a map of probe values).
    Q_INVOKABLE static QVariantMap timeSaved(const QVariantMap& probeResults);
    // One entry per act that still has a moment: {name, count, width}.
    Q_INVOKABLE static QVariantList actBars(const QVariant& results, double rowWidth);
    // The quick stats tiles' texts of the story as it is cut: {segments, subtitles, duration, acts};
    // the subtitles are the cards of the mine's SRT at `exportDir` (a text or null), as written.
    Q_INVOKABLE static QVariantMap quickStats(const QVariant& results, const QVariant& exportDir);
    Q_INVOKABLE static int tickCount(int segmentCount);
    Q_INVOKABLE static QString tickOverflowText(int segmentCount);
    Q_INVOKABLE static QPointF ringDisplacement(int index, bool shown);
    // Rows of the mine history: {versionTag, segmentsText, durationText, trailingText, current}.
    Q_INVOKABLE static QVariantList historyRows(QObject* pipeline, const QVariant& results);
};
