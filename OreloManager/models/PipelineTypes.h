#pragma once

#include "ModelVariant.h"

#include <QList>
#include <QString>

// Records the pipeline owns (WordSegment, WordTimestamp, TimelineClip); declared here so that the
// models never depend on the pipeline.

// One word of a story segment; seconds from the segment's own startTime, where its audio clip
// begins, as the word-level answer gives it (WhisperWord).
struct WordTimestamp {
    Q_GADGET
    Q_PROPERTY(QString word MEMBER word)
    Q_PROPERTY(double start MEMBER start)
    Q_PROPERTY(double end MEMBER end)
public:
    QString word;
    double start = 0;
    double end = 0;
};

// The word timing of one story segment.
struct WordSegment {
    Q_GADGET
    Q_PROPERTY(qint64 segmentIndex MEMBER segmentIndex)
    Q_PROPERTY(QVariantList words READ wordsList)
public:
    qint64 segmentIndex = 0; // zero-based position in the run's segment list
    QList<WordTimestamp> words; // spoken order

    [[nodiscard]] QVariantList wordsList() const { return ModelVariant::list(words); }
};

// One clip of an existing Resolve timeline, read during an audit.
struct TimelineClip {
    Q_GADGET
public:
    QString sourceFile; // full path of the clip's media
    qint64 startFrame = 0; // timeline frames
    qint64 endFrame = 0;
    double duration = 0; // seconds
    // The part of the media file the item plays, in seconds from the file's start (its left
    // offset and length at the file's own frame rate): what the audit places on the media axis.
    double sourceStart = 0;
    double sourceEnd = 0;
};
