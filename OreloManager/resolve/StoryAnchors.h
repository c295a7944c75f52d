#pragma once

#include "models/MediaAxis.h"
#include "models/MiningModels.h"

#include <QList>

#include <optional>

// A story's moments tied to their own files. The times the language model answers lie on the
// run's joined layout; anchoring turns each into its file's path and the part of that file it
// cuts, once, while that layout is known. Nothing later rebuilds a layout to find a moment's file.
namespace StoryAnchors {

// The file of `layout` a moment from `startTime` to `endTime` comes from: the one that holds most
// of it (JoinedTimeline::sourcePart, the rule every list and build cuts by), with the part of it
// the moment covers on the file's own clock. When no file holds any of it: the file under its start
// (the first for a start before 0, the last past the end), `held` false. Nothing for an empty layout.
struct FilePart {
    qsizetype file = 0; // position in layout.files()
    double in = 0;
    double out = 0;
    bool held = false;
};
[[nodiscard]] std::optional<FilePart> partOf(double startTime, double endTime, const MediaAxis& layout);

// Each segment that is not anchored yet gets the file that holds most of it on `layout` and the
// part of that file it covers, on the file's own clock (a moment running past its file's end, over
// a join or before its first picture keeps what lies inside the file). Its sourceClip becomes
// that file's name. A segment no file holds for any time stays unanchored. Segments already anchored are kept as they are.
[[nodiscard]] QList<StorySegment> anchored(QList<StorySegment> segments, const MediaAxis& layout);
[[nodiscard]] MiningResults anchored(MiningResults story, const MediaAxis& layout);

// Anchors made on `recorded`, a layout that did not know where its files' sound begins, count
// from each file's first sound. Those in a file whose sound start `known` (the same layout with
// the starts read since) gives are moved onto the file's own clock, as anchoring on `known` would
// have placed them; those in a file it does not know either stay as they are.
[[nodiscard]] QList<StorySegment> onFileClocks(QList<StorySegment> segments, const MediaAxis& recorded,
                                               const MediaAxis& known);

// The anchored files of `segments` whose sound start `layout` does not know: their anchors cannot be
// placed on the files' own clocks yet.
[[nodiscard]] QStringList unplaced(const QList<StorySegment>& segments, const MediaAxis& layout);

// `saved` with the anchors of `anchored` (the same story anchored since it was saved): each saved
// segment takes those of the segment of the same index and times. Nothing when one of them has no
// such segment: a story saved with anchors reads a segment without one as a moment no file held.
[[nodiscard]] std::optional<QList<StorySegment>> withAnchorsOf(QList<StorySegment> saved,
                                                               const QList<StorySegment>& anchored);

// Whether any segment carries its file: a story made since moments were anchored. In such a story
// a segment without an anchor is one no file held, never one to place by a layout.
[[nodiscard]] bool anyAnchored(const QList<StorySegment>& segments);

// The files the anchored segments name, in the order they first appear.
[[nodiscard]] QStringList anchoredPaths(const QList<StorySegment>& segments);

// Where an anchored segment's cut part begins on the layout its times lie on: at the segment's
// start, unless the part is shorter than the segment because the segment began before its file.
// `fileLength` is the file's length when known (0: not known); `soundStart` where its sound
// begins on its own clock.
[[nodiscard]] double axisStartOf(const StorySegment& segment, double fileLength, double soundStart = 0);

} // namespace StoryAnchors
