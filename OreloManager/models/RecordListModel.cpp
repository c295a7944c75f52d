/*
 * Serves a list of QVariant records to views by turning role numbers into gadget properties. The
 * constructor builds the role table once and `data` reverses its arithmetic. `setValues` resets
 * the model, while `move` and `remove` wrap each change in the begin and end calls that views
 * depend on.
 */
#include "RecordListModel.h"

#include <QMetaObject>
#include <QMetaProperty>

RecordListModel::RecordListModel(const QMetaObject* recordType, QObject* parent)
    : QAbstractListModel(parent)
    , m_recordType(recordType)
{
    if (!m_recordType) {
        m_roles.insert(RecordRole, QByteArrayLiteral("name"));
        return;
    }
    m_roles.insert(RecordRole, QByteArrayLiteral("record"));
    // Property i gets role RecordRole + 1 + i. A skipped "index" leaves a gap instead of shifting
    // the later roles, which `data` relies on.
    for (int i = 0; i < m_recordType->propertyCount(); ++i) {
        const QByteArray name(m_recordType->property(i).name());
        // A delegate's own `index` is its row; a record field of that name is read as record.index.
        if (name != "index")
            m_roles.insert(RecordRole + 1 + i, name);
    }
}

int RecordListModel::rowCount(const QModelIndex& parent) const
{
    // Rows of a flat list have no children.
    return parent.isValid() ? 0 : count();
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariant& record = m_records.at(index.row());
    if (role == RecordRole || (!m_recordType && role == Qt::DisplayRole))
        return record;
    // Roles below RecordRole come out negative here and are refused.
    const int field = role - RecordRole - 1;
    if (!m_recordType || field < 0 || field >= m_recordType->propertyCount())
        return {};
    // The record's memory is read as m_recordType describes it, so the stored values must be of
    // that type.
    return m_recordType->property(field).readOnGadget(record.constData());
}

QHash<int, QByteArray> RecordListModel::roleNames() const
{
    return m_roles;
}

void RecordListModel::setValues(QVariantList values)
{
    // Compared before the move below replaces the old list.
    const bool countChanges = values.size() != m_records.size();
    beginResetModel();
    m_records = std::move(values);
    endResetModel();
    if (countChanges)
        emit countChanged();
}

QVariant RecordListModel::get(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return m_records.at(row);
}

bool RecordListModel::move(int from, int to)
{
    if (from < 0 || from >= count() || to < 0 || to >= count())
        return false;
    if (from == to)
        return true;
    // beginMoveRows names the row *before which* the moved row lands, in the old numbering.
    if (!beginMoveRows({}, from, from, {}, to > from ? to + 1 : to))
        return false;
    // QList::move takes the final position: moving row 1 to 3 announces 4 above but passes 3 here.
    m_records.move(from, to);
    endMoveRows();
    return true;
}

bool RecordListModel::remove(int row)
{
    if (row < 0 || row >= count())
        return false;
    beginRemoveRows({}, row, row);
    m_records.removeAt(row);
    endRemoveRows();
    emit countChanged();
    return true;
}
