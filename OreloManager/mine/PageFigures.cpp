/*
 * Turns the loosely typed values QML hands over into the types StyleEstimates, ResultsFigures and
 * MineHistory work on, and packs their answers back into variants, maps and lists. The calls are
 * static and keep nothing between them, so a page passes its whole current state each time and
 * stores what comes back. Small converters at the top decide by a value's exact type: what does
 * not match becomes an empty optional, or default sliders on the style side.
 */
#include "PageFigures.h"

#include "MineHistory.h"
#include "ResultsFigures.h"
#include "StyleEstimates.h"
#include "models/ModelVariant.h"
#include "pipeline/LocalPipeline.h"

#include <algorithm>

namespace {

std::optional<MiningResults> miningResults(const QVariant& value)
{
    // The type must match exactly and no conversion is tried, so null, undefined or a plain object
    // gives no results instead of an empty MiningResults that would pass for a real one.
    if (value.metaType() == QMetaType::fromType<MiningResults>())
        return value.value<MiningResults>();
    return std::nullopt;
}

StyleSliders styleSliders(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<StyleSliders>())
        return value.value<StyleSliders>();
    // A plain object from QML: {pace: …, …}; missing fields keep the default style.
    StyleSliders s;
    // A value that cannot become a map gives an empty one, so null or undefined ends up as the
    // default style.
    const QVariantMap map = value.toMap();
    // The table decides which fields are read: each entry's id is the key, its keyPath the member
    // written. Keys outside the table are ignored.
    for (const SliderDefinition& d : SLIDER_DEFINITIONS) {
        if (map.contains(d.id))
            s.*d.keyPath = map.value(d.id).toDouble();
    }
    return s;
}

std::optional<QString> presetIdOf(const QVariant& value)
{
    // An empty text is still an id here; only a value of another type, such as null, means that no
    // preset is chosen.
    if (value.metaType() == QMetaType::fromType<QString>())
        return value.toString();
    return std::nullopt;
}

QVariantMap choiceMap(const StyleEstimates::StyleChoice& choice)
{
    // A missing id goes out as an explicit null, which QML reads as null; an invalid variant would
    // arrive there as undefined.
    return {{QStringLiteral("selectedPresetId"),
             choice.presetId ? QVariant(*choice.presetId) : QVariant::fromValue(nullptr)},
            {QStringLiteral("styleSliders"), QVariant::fromValue(choice.sliders)}};
}

} // namespace

PageFigures::PageFigures(QObject* parent)
    : QObject(parent)
{
}

QString PageFigures::estimatedOutput(double pace, double targetMinutes)
{
    return StyleEstimates::estimatedOutput(pace, targetMinutes);
}

QString PageFigures::percentText(double value)
{
    return StyleEstimates::percentText(value);
}

double PageFigures::sliderValueAt(double x, double width)
{
    return StyleEstimates::sliderValueAt(x, width);
}

QVariant PageFigures::presetAfterSliderWrite(const QVariant& presetId, const QVariant& sliders)
{
    std::optional<QString> id;
    if (presetId.metaType() == QMetaType::fromType<QString>())
        id = presetId.toString();
    const auto after = StyleEstimates::presetAfterSliderWrite(id, styleSliders(sliders));
    return after ? QVariant(*after) : QVariant::fromValue(nullptr);
}

QVariant PageFigures::presetSliders(const QString& presetId, const QVariant& fallback)
{
    if (const auto preset = stylePreset(presetId))
        return QVariant::fromValue(preset->sliders);
    // The fallback goes through the same conversion, so the caller gets a full StyleSliders value
    // back even when it handed in a plain object.
    return QVariant::fromValue(styleSliders(fallback));
}

QVariantMap PageFigures::presetTapped(const QVariant& presetId, const QVariant& sliders, const QString& tapped)
{
    return choiceMap(StyleEstimates::afterPresetTap({presetIdOf(presetId), styleSliders(sliders)}, tapped));
}

QVariantMap PageFigures::sliderWritten(const QVariant& presetId, const QVariant& sliders, const QString& sliderId,
                                       double value)
{
    return choiceMap(
        StyleEstimates::afterSliderWrite({presetIdOf(presetId), styleSliders(sliders)}, sliderId, value));
}

bool PageFigures::isChosenPreset(const QVariant& presetId, const QString& id)
{
    // An empty optional equals no text, so with no preset chosen this is false for whatever id is
    // asked about.
    return presetIdOf(presetId) == id;
}

QVariantList PageFigures::presets()
{
    return ModelVariant::list(STYLE_PRESETS);
}

QVariantList PageFigures::sliderDefinitions()
{
    return ModelVariant::list(SLIDER_DEFINITIONS);
}

QString PageFigures::fmtDur(double seconds)
{
    return ResultsFigures::fmtDur(seconds);
}

QString PageFigures::countLine(const QVariant& results)
{
    const auto r = miningResults(results);
    return r ? ResultsFigures::countLine(*r) : QString();
}

QVariantMap PageFigures::timeSaved(const QVariantMap& probeResults)
{
    // The keys play no part and entries of another type add nothing: probes of 60 and 90 seconds
    // give 150, and an empty map passes 0 on.
    double seconds = 0;
    for (const QVariant& v : probeResults) {
        if (v.metaType() == QMetaType::fromType<ProbeResult>())
            seconds += v.value<ProbeResult>().duration;
    }
    const auto card = ResultsFigures::timeSaved(seconds);
    return {{QStringLiteral("shows"), card.shows},
            {QStringLiteral("headline"), card.headline},
            {QStringLiteral("sourceLine"), card.sourceLine}};
}

namespace {

// An act is in the story while one of its moments is: the loudness check may have dropped all of
// them.
bool actHasMoments(const Act& act, const QList<StorySegment>& segments)
{
    // An act holds positions in the story's segment list. With three segments, an act holding 1
    // and 5 counts because of 1, one holding 4 and 5 does not, and neither does an act without
    // positions.
    return std::any_of(act.segments.cbegin(), act.segments.cend(),
                       [&](qint64 p) { return p >= 0 && p < segments.size(); });
}

} // namespace

QVariantList PageFigures::actBars(const QVariant& results, double rowWidth)
{
    QVariantList out;
    const auto r = miningResults(results);
    if (!r)
        return out;
    // The length of the whole story, taken once, is what each act's duration is set against to get
    // its bar's share of the row.
    const double story = r->keptDuration();
    for (const Act& act : r->structure.acts) {
        if (!actHasMoments(act, r->segments))
            continue;
        const double d = ResultsFigures::actDuration(act, r->segments);
        out.append(QVariantMap{{QStringLiteral("name"), act.name},
                               {QStringLiteral("count"), QString::number(act.segments.size())},
                               {QStringLiteral("width"), ResultsFigures::actBarWidth(d, story, rowWidth)}});
    }
    return out;
}

QVariantMap PageFigures::quickStats(const QVariant& results, const QVariant& exportDir)
{
    const auto r = miningResults(results);
    if (!r)
        return {};
    // Without a folder the count stays 0 and no file is asked for; joining an empty path would
    // point at /subtitles.srt in the root directory.
    const QString folder = exportDir.isNull() ? QString() : exportDir.toString();
    const qsizetype cards =
        folder.isEmpty() ? 0 : ResultsFigures::subtitleCards(folder + QStringLiteral("/subtitles.srt"));
    // Acts are counted with the same test actBars uses, so the tile's number matches the number of
    // bars. The values are texts, ready for the tiles.
    return {{QStringLiteral("segments"), QString::number(r->segments.size())},
            {QStringLiteral("subtitles"), QString::number(cards)},
            {QStringLiteral("duration"), ResultsFigures::fmtDur(r->keptDuration())},
            {QStringLiteral("acts"),
             QString::number(std::count_if(r->structure.acts.cbegin(), r->structure.acts.cend(),
                                           [&](const Act& act) { return actHasMoments(act, r->segments); }))}};
}

int PageFigures::tickCount(int segmentCount)
{
    return ResultsFigures::tickCount(segmentCount);
}

QString PageFigures::tickOverflowText(int segmentCount)
{
    return ResultsFigures::tickOverflowText(segmentCount);
}

QPointF PageFigures::ringDisplacement(int index, bool shown)
{
    return ResultsFigures::ringDisplacement(index, shown);
}

QVariantList PageFigures::historyRows(QObject* object, const QVariant& results)
{
    QVariantList out;
    // The cast gives null both for a null object and for one of another class, and either way the
    // list is empty.
    const auto* pipeline = qobject_cast<LocalPipeline*>(object);
    if (!pipeline)
        return out;
    // Missing results do not end this call, unlike in actBars: rows() receives the empty optional
    // beside the saved versions.
    for (const MineHistoryRow& row : MineHistory::rows(pipeline->listMineVersions(), miningResults(results)))
        out.append(QVariant::fromValue(row));
    return out;
}
