#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>

// One earlier result kept in an export folder as "mining_results_v<N>.json", as the results
// page lists them in its history.
struct MineVersion {
    Q_GADGET
    Q_PROPERTY(qint64 version MEMBER version)
    Q_PROPERTY(qint64 segments MEMBER segments)
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(QDateTime date MEMBER date)
public:
    qint64 version = 0;  // N of the file name
    qint64 segments = 0; // number of story segments in the stored result
    double duration = 0; // the stored result's estimatedDuration, seconds
    QDateTime date;      // the file's modification time (the listing time when there is none)
};

Q_DECLARE_METATYPE(MineVersion)
