/*
 * Narrows the saved projects to the first few rows and adds display roles worked out on demand
 * from each row's whole record. Roles below the added ones go straight to the source model, while
 * the added ones are computed in data() from the SavedProject found under RecordRole. get() joins
 * roleNames() and data() into one map for callers outside a delegate.
 */
#include "RecentMinesModel.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QFileInfo>

RecentMinesModel::RecentMinesModel(RecordListModel* savedProjects, QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setSourceModel(savedProjects);
    // The proxy has no count signal of its own, so the three signals after which its row count may
    // differ are passed on. A reset can announce an unchanged count.
    const auto counted = [this] { emit countChanged(); };
    connect(this, &QAbstractItemModel::rowsInserted, this, counted);
    connect(this, &QAbstractItemModel::rowsRemoved, this, counted);
    connect(this, &QAbstractItemModel::modelReset, this, counted);
}

bool RecentMinesModel::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const
{
    // Only the position in the source counts, so the source's order decides which rows show: of
    // five, rows 0, 1 and 2 pass.
    return sourceRow < Shown;
}

QHash<int, QByteArray> RecentMinesModel::roleNames() const
{
    QHash<int, QByteArray> roles = QSortFilterProxyModel::roleNames();
    roles.insert(CountTextRole, QByteArrayLiteral("countText"));
    roles.insert(HasResultsRole, QByteArrayLiteral("hasResults"));
    roles.insert(TargetTextRole, QByteArrayLiteral("targetText"));
    roles.insert(FolderRole, QByteArrayLiteral("folder"));
    roles.insert(NameRole, QByteArrayLiteral("name"));
    return roles;
}

QVariant RecentMinesModel::data(const QModelIndex& index, int role) const
{
    // The added roles start at CountTextRole, so the source's own role numbers must stay below it
    // to be reached.
    if (role < CountTextRole)
        return QSortFilterProxyModel::data(index, role);
    const QVariant record = QSortFilterProxyModel::data(index, RecordListModel::RecordRole);
    if (!record.isValid())
        return {};
    const auto project = record.value<SavedProject>();
    switch (role) {
    // Results with five segments read "5 clips", or "3 clips" once sentClips is 3; without
    // results, 240 transcript entries read "240 segments".
    case CountTextRole:
        // A story sent after review counts as sent, not as mined.
        return project.results ? QString::number(project.sentClips.value_or(project.results->segments.size())) + QStringLiteral(" clips")
                               : QString::number(project.transcript.size()) + QStringLiteral(" segments");
    case HasResultsRole:
        return project.results.has_value();
    case TargetTextRole:
        return QString::number(Numbers::toInt64(project.targetMinutes)) + QStringLiteral("m target");
    case FolderRole:
        return project.folder;
    case NameRole:
        return shownName(project);
    default:
        return {};
    }
}

QString RecentMinesModel::shownName(const SavedProject& project)
{
    // The folder's own name may have lost characters a folder name cannot hold; only the number
    // added after it is taken over.
    const QString folderName = QFileInfo(project.folder).fileName();
    const QString base = safeFolderName(project.timeline);
    // A folder name that does not begin with the expected base has no suffix to cut out, so the
    // source name stands alone.
    if (project.folder.isEmpty() || folderName == base || !folderName.startsWith(base))
        return project.timeline;
    // For the base "Talk" and the folder "Talk (2)" this appends " (2)" to the source name.
    return project.timeline + folderName.mid(base.size());
}

QVariantMap RecentMinesModel::get(int row) const
{
    QVariantMap out;
    if (row < 0 || row >= rowCount())
        return out;
    // The map is a copy of the row at this moment and does not follow later changes of the model.
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.begin(); it != roles.end(); ++it)
        out.insert(QString::fromLatin1(it.value()), data(index(row, 0), it.key()));
    return out;
}
