#pragma once

#include "models/MiningModels.h"
#include "pipeline/MineVersion.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <optional>

// One row of the results page's mine history, as it is shown.
struct MineHistoryRow {
    Q_GADGET
    Q_PROPERTY(QString versionTag MEMBER versionTag)
    Q_PROPERTY(QString segmentsText MEMBER segmentsText)
    Q_PROPERTY(QString durationText MEMBER durationText)
    Q_PROPERTY(QString trailingText MEMBER trailingText)
    Q_PROPERTY(bool current MEMBER current)
public:
    QString versionTag;   // "v7"
    QString segmentsText; // "14 segments"
    QString durationText; // "4:07"
    QString trailingText; // the file's date, or "current"
    bool current = false;

    friend bool operator==(const MineHistoryRow&, const MineHistoryRow&) = default;
};

namespace MineHistory {

// The earlier results of the export folder, oldest first, then the page's own result as the
// "current" row numbered one past the count of listed ones. Nothing at all when no earlier
// result is listed.
[[nodiscard]] QList<MineHistoryRow> rows(const QList<MineVersion>& versions,
                                         const std::optional<MiningResults>& results,
                                         const QLocale& locale = QLocale());

} // namespace MineHistory

Q_DECLARE_METATYPE(MineHistoryRow)
