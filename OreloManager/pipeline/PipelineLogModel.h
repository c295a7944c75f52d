#pragma once

#include "PipelineRecords.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

// The run log as a list model, so the terminal view appends a row per line instead of redrawing
// the whole log.
class PipelineLogModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pipeline owns its log")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // `kind` is the line's LogKind; `color` its key text.
    enum Role { IdRole = Qt::UserRole + 1, TimestampRole, TextRole, ColorRole, KindRole };

    explicit PipelineLogModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(m_lines.size()); }
    [[nodiscard]] const QList<PipelineLog>& lines() const { return m_lines; }

    void append(const PipelineLog& line);
    void clear();

signals:
    void countChanged();

private:
    QList<PipelineLog> m_lines;
};
