#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariant>

class QMetaObject;

// A list of records for a view to scroll, edit or reorder. Each field of the record type (its
// gadget properties) is a named role, and the role "record" gives the whole record, e.g. to hand
// a saved project back to the pipeline. A list of plain texts has the single role "name".
//
// The owner replaces the whole list (setRecords, a model reset); a view may move and remove rows.
class RecordListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr int RecordRole = Qt::UserRole;

    // `recordType`: the gadget whose fields become roles; nullptr for a list of texts.
    explicit RecordListModel(const QMetaObject* recordType, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(m_records.size()); }

    template <class T> void setRecords(const QList<T>& records)
    {
        QVariantList values;
        values.reserve(records.size());
        for (const T& record : records)
            values.append(QVariant::fromValue(record));
        setValues(std::move(values));
    }
    template <class T> [[nodiscard]] QList<T> records() const
    {
        QList<T> out;
        out.reserve(m_records.size());
        for (const QVariant& value : m_records)
            out.append(value.value<T>());
        return out;
    }
    void setValues(QVariantList values);

    // The records in their current order, as QML values.
    Q_INVOKABLE [[nodiscard]] QVariantList values() const { return m_records; }
    // The record at `row`, or undefined outside the list.
    Q_INVOKABLE [[nodiscard]] QVariant get(int row) const;
    // Moves the record at `from` so that it ends up at `to`; false (and nothing moved) when either
    // is outside the list.
    Q_INVOKABLE bool move(int from, int to);
    // Removes the record at `row`; false outside the list.
    Q_INVOKABLE bool remove(int row);

signals:
    void countChanged();

private:
    const QMetaObject* m_recordType;
    QHash<int, QByteArray> m_roles;
    QVariantList m_records;
};
