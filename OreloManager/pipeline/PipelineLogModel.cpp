/*
 * Offers a flat, growing list of log lines to views by role. Lines are added at the end or cleared
 * all together, and each change runs between the model's begin and end calls before countChanged
 * goes out, so rows and count agree when listeners read them.
 */
#include "PipelineLogModel.h"

PipelineLogModel::PipelineLogModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int PipelineLogModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a log line, and lines have no children.
    return parent.isValid() ? 0 : count();
}

QVariant PipelineLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_lines.size())
        return {};
    const PipelineLog& line = m_lines.at(index.row());
    switch (role) {
    case IdRole: return line.id.toString(QUuid::WithoutBraces);
    case TimestampRole: return line.timestamp;
    case Qt::DisplayRole:
    case TextRole: return line.text;
    case ColorRole: return line.colorKey();
    case KindRole: return static_cast<int>(line.kind);
    default: return {};
    }
}

QHash<int, QByteArray> PipelineLogModel::roleNames() const
{
    return {{IdRole, "id"}, {TimestampRole, "timestamp"}, {TextRole, "text"}, {ColorRole, "color"}, {KindRole, "kind"}};
}

void PipelineLogModel::append(const PipelineLog& line)
{
    // Taken before the append: with 3 lines held, the new one is row 3.
    const int row = count();
    beginInsertRows({}, row, row);
    m_lines.append(line);
    endInsertRows();
    emit countChanged();
}

void PipelineLogModel::clear()
{
    // Without this, clearing an empty log would reset the views and announce an unchanged count.
    if (m_lines.isEmpty())
        return;
    beginResetModel();
    m_lines.clear();
    endResetModel();
    emit countChanged();
}
