#pragma once

#include "models/RecordListModel.h"
#include "models/SavedProject.h"

#include <QSortFilterProxyModel>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The setup page's "Recent mines": the first three rows of the saved mines (newest first), each
// with the saved project's roles, the folder it was read from and the texts its row shows: name,
// countText ("3 clips" or "240 segments"), hasResults and targetText ("5m target").
class RecentMinesModel : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The wizard owns its recent mines.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr int Shown = 3;

    explicit RecentMinesModel(RecordListModel* savedProjects, QObject* parent = nullptr);

    [[nodiscard]] int count() const { return rowCount(); }
    // The name a row shows: the source name with the number its folder adds, which tells apart two
    // mines of one source name ("Dropped Files (2)" beside "Dropped Files (2) (2)").
    [[nodiscard]] static QString shownName(const SavedProject& project);
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    // The row's roles by name (id, folder, timeline, countText, hasResults, targetText, presetId…);
    // empty outside the list.
    Q_INVOKABLE [[nodiscard]] QVariantMap get(int row) const;

signals:
    void countChanged();

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    enum ExtraRole { CountTextRole = Qt::UserRole + 1000, HasResultsRole, TargetTextRole, FolderRole, NameRole };
};
