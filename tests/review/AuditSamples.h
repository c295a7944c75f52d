#pragma once

// The audit page tests' own types: the QML module "OreloAuditTest".

#include "models/AuditModels.h"
#include "models/MediaAxis.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// Audit reports for the page tests, read from plain objects the way the pipeline reads the answer.
class AuditSamples : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Missing lists are empty; the rest is the answer's JSON.
    Q_INVOKABLE QVariant report(const QVariantMap& fields) const
    {
        QJsonObject o{{QStringLiteral("coveragePercent"), 0},   {QStringLiteral("usedSegments"), QJsonArray()},
                      {QStringLiteral("buriedGold"), QJsonArray()}, {QStringLiteral("redundancies"), QJsonArray()},
                      {QStringLiteral("alternates"), QJsonArray()}, {QStringLiteral("themeGaps"), QJsonArray()},
                      {QStringLiteral("confidenceScore"), 0},   {QStringLiteral("summary"), QString()}};
        const QJsonObject given = QJsonObject::fromVariantMap(fields);
        for (auto it = given.begin(); it != given.end(); ++it)
            o.insert(it.key(), it.value());
        return QVariant::fromValue(AuditReport::fromJson(JsonReader(o)));
    }
    // A layout of the run's files as a saved mine writes it ({files: [{path, start, end}, …]}).
    Q_INVOKABLE QVariant layout(const QVariantMap& fields) const
    {
        const std::optional<MediaAxis> axis = MediaAxis::fromJson(QJsonObject::fromVariantMap(fields));
        return axis ? QVariant::fromValue(*axis) : QVariant();
    }
};
