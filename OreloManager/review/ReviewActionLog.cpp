/*
 * Adds review actions to a JSON log by reading the whole array, extending it and writing it all
 * back. A log that cannot be read is first renamed to a free name beside it. If that fails too,
 * nothing is written and the caller gets the reason.
 */
#include "ReviewActionLog.h"

#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

QJsonObject ReviewAction::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("action"), action);
    object.insert(QStringLiteral("timestamp"), timestamp);
    if (segmentId)
        object.insert(QStringLiteral("segmentId"), *segmentId);
    if (segmentLabel)
        object.insert(QStringLiteral("segmentLabel"), *segmentLabel);
    if (detail)
        object.insert(QStringLiteral("detail"), *detail);
    // QJsonObject keeps its keys sorted, so the order of the inserts does not show in the file.
    return object;
}

double ReviewAction::now()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

namespace ReviewActionLog {

QString path()
{
    return Paths::appSupportDir() + QStringLiteral("/review_actions.json");
}

QString asideName(const QString& file)
{
    const QFileInfo info(file);
    const QString stem = info.dir().filePath(info.completeBaseName() + QStringLiteral(".unreadable"));
    QString candidate = stem + QStringLiteral(".json");
    // Counts up to the first free name, since QFile::rename does not replace an existing file and
    // an earlier log set aside must stay.
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".json");
    return candidate;
}

Failable<> append(const QString& file, const QList<ReviewAction>& actions)
{
    // Returns before the folder is made or an existing log is touched.
    if (actions.isEmpty())
        return Failable<>::done();
    QDir().mkpath(QFileInfo(file).absolutePath());

    QJsonArray entries;
    if (QFileInfo::exists(file)) {
        QFile existing(file);
        // Stays false both when the file cannot be opened and when its content is no array of
        // objects; the two are handled alike.
        bool readable = false;
        if (existing.open(QIODevice::ReadOnly)) {
            if (auto array = Json::parseObjectArray(existing.readAll())) {
                entries = std::move(*array);
                readable = true;
            }
            // Closed before the rename below, which some platforms refuse for an open file.
            existing.close();
        }
        // Someone's log that we cannot read is kept, not overwritten.
        if (!readable && !QFile::rename(file, asideName(file)))
            return Failable<>::failed(QStringLiteral("the file there could not be read, nor kept aside"));
    }
    // After a log was set aside `entries` is empty, so the new file holds just these actions.
    for (const ReviewAction& action : actions)
        entries.append(action.toJson());

    return WholeFile::write(file, QJsonDocument(entries).toJson(QJsonDocument::Indented));
}

} // namespace ReviewActionLog
