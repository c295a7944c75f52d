/*
 * Filters transcript lines by the search text through a proxy over a record model. The lines are
 * held twice: m_lines feeds the view's roles, while m_texts gives the filter its text, both
 * indexed by source row.
 */
#include "TranscriptFilterModel.h"

#include "TranscriptSearch.h"

TranscriptFilterModel::TranscriptFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_lines(new RecordListModel(&TranscriptSegment::staticMetaObject, this))
{
    setSourceModel(m_lines);
    const auto counted = [this] { emit countChanged(); };
    connect(this, &QAbstractItemModel::rowsInserted, this, counted);
    connect(this, &QAbstractItemModel::rowsRemoved, this, counted);
    connect(this, &QAbstractItemModel::modelReset, this, counted);
}

void TranscriptFilterModel::setLines(const QList<TranscriptSegment>& lines)
{
    // Must come before setRecords(): the reset it causes makes the proxy filter again, and
    // filterAcceptsRow() reads m_texts.
    m_texts = lines;
    m_lines->setRecords(lines);
}

void TranscriptFilterModel::setSearch(const QString& search)
{
    if (m_search == search)
        return;
    m_search = search;
    invalidateRowsFilter();
    emit searchChanged();
}

QList<TranscriptSegment> TranscriptFilterModel::shownLines() const
{
    QList<TranscriptSegment> out;
    for (int row = 0; row < rowCount(); ++row)
        out.append(m_texts.at(mapToSource(index(row, 0)).row()));
    return out;
}

bool TranscriptFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const
{
    return sourceRow < m_texts.size() && TranscriptSearch::matches(m_texts.at(sourceRow).text, m_search);
}
