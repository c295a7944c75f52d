#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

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
    double duration = 0; // running time of the stored result's segments, seconds
    QDateTime date;      // the file's modification time (the listing time when there is none)
};

Q_DECLARE_METATYPE(MineVersion)

// How a new result version is numbered: a run that writes into a folder that already holds a
// mining_results.json first keeps it as the next version, one above the highest in the folder.
namespace MineVersions {

// "mining_results_v<N>.json".
[[nodiscard]] QString fileName(std::int64_t version);
// The number of a version file name ("mining_results_v7.json" -> 7), nullopt for other names.
[[nodiscard]] std::optional<std::int64_t> versionNumber(const QString& fileName);
// One above the highest version in `folder`; 1 when there is none or the folder can't be listed.
[[nodiscard]] std::int64_t next(const QString& folder);
// The readable version files of `folder`, ascending by version.
[[nodiscard]] QList<MineVersion> list(const QString& folder);

} // namespace MineVersions
