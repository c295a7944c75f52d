#pragma once

#include "StageContext.h"

#include "models/MediaAxis.h"
#include "models/MiningModels.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Which source file each story segment starts in, on the run's media axis.
class SourceClips {
public:
    // One file's place on the running axis.
    struct Span {
        QString name; // file name, extension included
        double start = 0;
        double end = 0;
    };

    // The axis a run's media lie on (what was recorded or probed of them).
    using AxisOf = std::function<MediaAxis(const QStringList&)>;

    SourceClips(StageContext context, AxisOf axisOf);

    // Sets each segment's sourceClip to the file its start lies in and logs the map line. When
    // nothing is known of the files they are measured with ffprobe, in the list's order. The
    // analysis comes back unchanged for an empty list, when no file holds time on the axis, or
    // when the run ended. The unit is copied into the task, so it may go before the task ends.
    [[nodiscard]] QCoro::Task<MiningResults> assignSourceClips(MiningResults analysis, QStringList mediaPaths) const;

    // The files that hold time on `axis` (a file that gave no audio holds none).
    [[nodiscard]] static QList<Span> spansOf(const MediaAxis& axis);
    // "📋 Source clip map: A.mov: 0.0s–300.0s, B.mov: 300.0s–900.0s" (bounds rounded to whole seconds).
    [[nodiscard]] static QString mapLine(const QList<Span>& spans);
    // Every segment whose start lies in a span (start <= t < end, the first such span) gets that
    // span's file name as its source clip; everything else stays as it was.
    [[nodiscard]] static MiningResults assign(MiningResults story, const QList<Span>& spans);

private:
    StageContext m_context;
    AxisOf m_axisOf;
};
