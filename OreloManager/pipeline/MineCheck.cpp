/*
 * Decides whether a new placing of a mine's story may replace the saved one. A saved project
 * becomes a Placing through ofSaved, otherTakes finds the files whose probe no longer matches the
 * identity the mine kept, and worse compares both Placings and gives the first reason to refuse.
 * Both sides are read through placeOf, which tries a moment's own anchor, then the layout, then
 * the heard length. Everything travels in arguments, so no call leaves state behind for the next.
 */
#include "MineCheck.h"

#include "ProjectStore.h"

#include "models/ProbeLookup.h"
#include "resolve/StoryAnchors.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace MineCheck {

namespace {

// Times closer than this count as equal, so rounding in a double does not turn one moment into
// another.
constexpr double tolerance = 1e-9;

// Where a moment of a mine lies: placed in a file (its path), placed but not measured yet (an
// older mine opened later: an empty path), or not placed at all.
struct Place {
    bool placed = false;
    QString path;
};

Place placeOf(const StorySegment& segment, const Placing& mine, bool anchoredStory)
{
    // An anchor of no length places nothing: with sourceIn and sourceOut both 5.0 the moment
    // counts as not placed, and the layout is not tried instead.
    if (segment.isAnchored())
        return Place{*segment.sourceOut > *segment.sourceIn, segment.sourcePath};
    // In a story made since moments were anchored, a moment without one is one no file held.
    if (anchoredStory)
        return {};
    if (mine.layout) {
        const std::optional<StoryAnchors::FilePart> part =
            StoryAnchors::partOf(segment.startTime, segment.endTime, *mine.layout);
        if (!part || !part->held)
            return {};
        return Place{true, mine.layout->files().at(part->file).path};
    }
    // Nothing measured yet: it is placed once its files are, unless its run never heard it.
    const bool heard = !mine.heardUntil || segment.startTime < *mine.heardUntil;
    return Place{heard && segment.endTime > segment.startTime, QString()};
}

// The pointer leads into `segments`, so it is valid only while that list lives unchanged.
const StorySegment* sameMoment(const QList<StorySegment>& segments, const StorySegment& segment)
{
    const auto found = std::find_if(segments.cbegin(), segments.cend(), [&segment](const StorySegment& other) {
        return other.index == segment.index && std::abs(other.startTime - segment.startTime) < tolerance
               && std::abs(other.endTime - segment.endTime) < tolerance;
    });
    return found == segments.cend() ? nullptr : &*found;
}

// Two missing times are equal; a missing one against a set one is a difference.
bool sameTime(const std::optional<double>& a, const std::optional<double>& b)
{
    return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < tolerance);
}

std::optional<double> soundStartIn(const std::optional<MediaAxis>& layout, const QString& path)
{
    if (!layout)
        return std::nullopt;
    for (const AxisFile& file : layout->files())
        if (file.path == path)
            return file.soundStart;
    return std::nullopt;
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Joins names for a sentence: a, b, a gives "a and b", and a, b, c gives "a, b and c". An empty
// list gives an empty string.
QString named(QStringList names)
{
    names.removeDuplicates();
    if (names.size() < 2)
        return names.value(0);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

Placing ofSaved(const SavedProject& project)
{
    Placing mine;
    if (project.results)
        mine.segments = project.results->segments;
    mine.layout = ProjectStore::savedLayout(project);
    if (!mine.layout)
        mine.layout = ProjectStore::heardLengthsLayout(project.mediaPaths, ProjectStore::mineIdentities(project));
    // Takes the largest end, so the order of the lines does not matter. With no lines heardUntil
    // stays unset, which placeOf reads as every moment heard.
    for (const CachedSegment& line : project.transcript)
        mine.heardUntil = std::max(mine.heardUntil.value_or(0.0), line.end);
    return mine;
}

std::optional<QString> worse(const Placing& saved, const Placing& proposed, const QStringList& otherTakes)
{
    // Asked of the whole story, since a single anchored moment changes how placeOf reads those
    // without an anchor.
    const bool savedAnchored = StoryAnchors::anyAnchored(saved.segments);
    const bool proposedAnchored = StoryAnchors::anyAnchored(proposed.segments);

    // Another take's sound start would move every moment of that file once the heard take is back.
    for (const QString& path : otherTakes) {
        const std::optional<double> start = soundStartIn(proposed.layout, path);
        // A start where the saved layout has none is refused too; a proposed layout without this
        // file passes here.
        if (start && !sameTime(soundStartIn(saved.layout, path), start))
            return fileName(path) + QStringLiteral(" is not the take this mine heard, and its moments would be placed by that take's sound");
    }

    // Of the moments found in both stories, `held` counts those the saved mine placed and `kept`
    // those still placed. If 7 were placed and 5 still are, the reason reads "it places 5 of the 7
    // moments".
    qsizetype held = 0;
    qsizetype kept = 0;
    QStringList lost;
    qsizetype shared = 0;
    for (const StorySegment& segment : saved.segments) {
        const Place before = placeOf(segment, saved, savedAnchored);
        const StorySegment* now = sameMoment(proposed.segments, segment);
        // A moment the proposal dropped or retimed is no loss here; the test for a story of other
        // moments covers that case.
        if (!now)
            continue;
        ++shared;
        if (!before.placed)
            continue;
        ++held;
        const Place after = placeOf(*now, proposed, proposedAnchored);
        // An empty saved path means the file was not known yet, so any file will do now.
        if (!after.placed || (!before.path.isEmpty() && after.path != before.path)) {
            lost.append(fileName(before.path.isEmpty() ? segment.sourceClip : before.path));
            continue;
        }
        ++kept;
        // The same file is not enough for another take: an anchor that moved, or is gone from the
        // proposal, is refused at once, ahead of the count of lost moments.
        if (segment.isAnchored() && otherTakes.contains(before.path)
            && (!sameTime(segment.sourceIn, now->sourceIn) || !sameTime(segment.sourceOut, now->sourceOut)))
            return fileName(before.path) + QStringLiteral(" is not the take this mine heard, and its moments would be moved by that take's sound");
    }
    if (kept < held) {
        // A lost moment may have neither path nor clip name, and its blank would spoil the list.
        lost.removeAll(QString());
        return QStringLiteral("it places ") + QString::number(kept) + QStringLiteral(" of the ") + QString::number(held)
               + (held == 1 ? QStringLiteral(" moment") : QStringLiteral(" moments")) + QStringLiteral(" the saved mine holds")
               + (lost.isEmpty() ? QString() : QStringLiteral(", leaving out those of ") + named(lost));
    }

    // A story of other moments (a new answer) must place some of them when the saved one did.
    if (proposed.segments.isEmpty() || shared < proposed.segments.size()) {
        // Reached when the proposal is empty or has a moment the saved story lacks. A story merely
        // cut down to saved moments skips this, having passed the count above.
        const bool savedPlaces = std::any_of(saved.segments.cbegin(), saved.segments.cend(), [&](const StorySegment& s) {
            return placeOf(s, saved, savedAnchored).placed;
        });
        const bool proposedPlaces =
            std::any_of(proposed.segments.cbegin(), proposed.segments.cend(),
                        [&](const StorySegment& s) { return placeOf(s, proposed, proposedAnchored).placed; });
        if (savedPlaces && !proposedPlaces)
            return QStringLiteral("it places none of its moments");
    }
    return std::nullopt;
}

QStringList otherTakes(const QStringList& paths, const QList<FileIdentity>& identities,
                       const QMap<QString, ProbeResult>& probes)
{
    QStringList out;
    for (const QString& path : paths) {
        const std::optional<ProbeResult> probe = ProbeLookup::find(probes, path, paths);
        // Without a probe there is nothing to compare, so the file is not listed.
        if (probe && changedSince(identities, path, probe))
            out.append(path);
    }
    return out;
}

QMap<QString, ProbeResult> ofHeardTakes(QMap<QString, ProbeResult> probes, const QStringList& otherTakes)
{
    for (const QString& path : otherTakes) {
        // `probes` is a copy, so the caller's map keeps its entries.
        probes.remove(path);
        // An older cache's entry under the file's name answers for it too.
        probes.remove(fileName(path));
    }
    return probes;
}

} // namespace MineCheck
