#pragma once

#include "models/MiningModels.h"

#include <QList>
#include <QString>

// Which source file each story segment starts in.
namespace SourceClips {

// One file's place on the running axis.
struct Span {
    QString name; // file name, extension included
    double start = 0;
    double end = 0;
};

// "📋 Source clip map: A.mov: 0.0s–300.0s, B.mov: 300.0s–900.0s" (bounds rounded to whole seconds).
[[nodiscard]] QString mapLine(const QList<Span>& spans);

// Every segment whose start lies in a span (start <= t < end, the first such span) gets that
// span's file name as its source clip; everything else stays as it was.
[[nodiscard]] MiningResults assign(MiningResults story, const QList<Span>& spans);

} // namespace SourceClips
