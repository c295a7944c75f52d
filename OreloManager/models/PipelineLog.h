#pragma once

#include "ModelEnums.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

// One line of a run's terminal-style log. Colour keys the pipeline uses: "dim", "muted" (the
// default), "accent", "green"; any other key is stored unchanged and drawn in the default colour.
struct PipelineLog {
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QString timestamp MEMBER timestamp)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString color MEMBER color)
public:
    PipelineLog() = default;
    // Stores the three texts unchanged with a fresh identity.
    PipelineLog(QString timestamp, QString text, QString color);

    // A line stamped with the current local wall-clock time. The only way the pipeline makes lines.
    [[nodiscard]] static PipelineLog make(const QString& text, const QString& color = QStringLiteral("muted"));

    // "mm:ss" of a local time: minute of the hour and second of the minute.
    [[nodiscard]] static QString formatTimestamp(const QDateTime& at);

    QUuid id = QUuid::createUuid(); // two equal lines stay two lines
    QString timestamp;
    QString text;
    QString color = QStringLiteral("muted");

    [[nodiscard]] QString idText() const { return id.toString(QUuid::WithoutBraces); }
};
