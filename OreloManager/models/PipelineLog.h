#pragma once

#include "ModelEnums.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

// One line of a run's terminal-style log.
struct PipelineLog {
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QString timestamp MEMBER timestamp)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(ModelEnums::LogKind kind MEMBER kind)
    Q_PROPERTY(QString color READ colorKey)
public:
    PipelineLog() = default;
    // Stores the two texts unchanged with a fresh identity.
    PipelineLog(QString timestamp, QString text, LogKind kind);

    // A line stamped with the current local wall-clock time. The only way the pipeline makes lines.
    [[nodiscard]] static PipelineLog make(const QString& text, LogKind kind = LogKind::muted);

    // "mm:ss" of a local time: minute of the hour and second of the minute.
    [[nodiscard]] static QString formatTimestamp(const QDateTime& at);

    QUuid id = QUuid::createUuid(); // two equal lines stay two lines
    QString timestamp;
    QString text;
    LogKind kind = LogKind::muted;

    [[nodiscard]] QString idText() const { return id.toString(QUuid::WithoutBraces); }
    // The kind's key ("dim", "muted", "accent", "green").
    [[nodiscard]] QString colorKey() const { return rawValue(kind); }
};
