#pragma once

// A story answer that the trim and the loudness check thinned, for the tests of the figures shown
// of it. The answer: segments 10-20, 30-70 (cut to 30 s), 80-83 (too short), 100-112 (quiet) and
// 120-128; acts A = {0, 1, 2} and B = {3, 4}; an estimate of 73 s; six subtitles, starting in
// segment 0, in the kept and in the cut-off part of segment 1, in the short one, the quiet one
// and the last one. Kept: three segments lasting 48 s (acts of 40 s and 8 s) holding three of
// the subtitles; the estimate stays 73 s.

#include "pipeline/StoryAnswer.h"

namespace ThinnedStory {

inline MiningResults answer()
{
    MiningResults answer;
    const QList<QPair<double, double>> times{{10, 20}, {30, 70}, {80, 83}, {100, 112}, {120, 128}};
    for (qsizetype i = 0; i < times.size(); ++i) {
        StorySegment s;
        s.index = i;
        s.startTime = times.at(i).first;
        s.endTime = times.at(i).second;
        s.sourceClip = QStringLiteral("interview.wav");
        s.transcript = QStringLiteral("Line ") + QString::number(i);
        answer.segments.append(s);
    }
    answer.structure.acts = {Act{QStringLiteral("A"), {0, 1, 2}}, Act{QStringLiteral("B"), {3, 4}}};
    answer.structure.totalDuration = 73;
    answer.estimatedDuration = 73;
    for (const double start : {12.0, 50.0, 65.0, 81.0, 105.0, 121.0})
        answer.subtitles.append(Subtitle{start, start + 2, QStringLiteral("card")});
    return answer;
}

// The answer after the trim and the loudness check (the segment at 100 s is the quiet one).
inline MiningResults kept()
{
    QList<StoryAnswer::LogLine> log;
    // Quiet anywhere within 100-112 s, so a measure of the segment's inner part is quiet too.
    const auto quietAt100 = [](double start, double end) { return start >= 100 && end <= 112 ? -70.0 : -20.0; };
    return StoryAnswer::trimAndAudit(answer(), quietAt100, -45, log);
}

} // namespace ThinnedStory
