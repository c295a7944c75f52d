#pragma once

#include "models/RecordListModel.h"
#include "models/TranscriptModels.h"

#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The run's whole transcript as the transcript tab lists it: the lines that hold the search, in
// their order. A new search filters in place: lines that stop matching leave, lines that match
// again come back, and the rest keep their rows (and the view its delegates). Each row has the
// roles of a transcript line (start, end, text, language) and "record", the whole line.
class TranscriptFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The review page's view model owns its transcript.")
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit TranscriptFilterModel(QObject* parent = nullptr);

    // Replaces every line (a reset of the model).
    void setLines(const QList<TranscriptSegment>& lines);
    [[nodiscard]] const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    [[nodiscard]] int count() const { return rowCount(); }
    // The lines shown, in order.
    [[nodiscard]] QList<TranscriptSegment> shownLines() const;

signals:
    void searchChanged();
    void countChanged();

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    RecordListModel* m_lines;
    QList<TranscriptSegment> m_texts;
    QString m_search;
};
