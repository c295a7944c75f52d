/*
 * Keeps the list of media files for a run and shows it to QML as a flat list model. addFiles
 * filters the URLs, appends a row for each one it takes and hands it to startProbe, whose
 * coroutine later finds the entry again by id and fills in the probe's answer. data() works out
 * display values on demand from the entry, so a change has to be announced through dataChanged
 * before views read it again. Rows and their signals stay in step because m_files changes
 * structurally only between the matching begin and end calls.
 */
#include "DroppedFilesModel.h"

#include "MineTables.h"

#include "pipeline/LocalPipeline.h"
#include "pipeline/MediaIngest.h"
#include "platform/FileNames.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>

// The file dialog builds its name filter from this same set, so an extension added here appears
// there too. A new video extension also has to be added to the IsVideoRole case in data().
const QSet<QString>& DroppedFilesModel::acceptedExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("aiff"), QStringLiteral("aif"),
        QStringLiteral("flac"), QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("mxf"),
        QStringLiteral("m4a"), QStringLiteral("aac"),
    };
    return extensions;
}

QString DroppedFilesModel::extensionOf(const QUrl& url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "take.final.WAV" gives "wav". A name ending in a dot gives an empty text, which is not in
    // the accepted set.
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

bool DroppedFilesModel::isAccepted(const QUrl& url)
{
    return acceptedExtensions().contains(extensionOf(url));
}

DroppedFilesModel::DroppedFilesModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int DroppedFilesModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so a valid parent reports zero rows.
    return parent.isValid() ? 0 : count();
}

QVariant DroppedFilesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const DroppedFile& file = m_files.at(index.row());
    switch (role) {
    case IdRole:
        return file.idText();
    case UrlRole:
        return file.url;
    case Qt::DisplayRole:
    case FilenameRole:
        return file.filename();
    case ProbeResultRole:
        return file.probeResultValue();
    case IsProbingRole:
        return file.isProbing;
    case FormattedSizeRole:
        return file.formattedSize();
    case IsVideoRole: {
        // Judged by extension alone, so the answer is there before the probe has finished.
        const QString extension = extensionOf(file.url);
        return extension == QLatin1String("mov") || extension == QLatin1String("mp4")
               || extension == QLatin1String("mxf");
    }
    case DurationTextRole:
        return file.probeResult ? MediaIngest::formatDuration(file.probeResult->duration) : QString();
    case PathRole:
        return pathOf(file);
    case ShownNameRole:
        // The name is worked out against the paths of all entries, so it can change although this
        // entry did not.
        return FileNames::distinctName(pathOf(file), paths());
    case SampleRateTextRole:
        return file.probeResult && file.probeResult->sampleRate
                   ? QString::number(*file.probeResult->sampleRate) + QStringLiteral("Hz")
                   : QString();
    case SilentRole:
        // False while the probe runs and after it failed; only a finished probe can call a file
        // silent.
        return file.probeResult && !file.probeResult->hasAudio;
    case ProblemRole:
        // Said on the page before Start rather than as the run's failure after it.
        if (file.isProbing || file.probeResult)
            return QString();
        // Reached only once a probe has ended without a result. The size is read from disk at each
        // request, and an empty file gets this text in place of the probe's own reason.
        if (const QFileInfo info(pathOf(file)); info.isFile() && info.size() == 0)
            return QStringLiteral("empty file \u2014 nothing to hear");
        return file.probeFailure.isEmpty() ? QStringLiteral("not readable as media")
                                           : QStringLiteral("not readable as media: ") + file.probeFailure;
    default:
        return {};
    }
}

QHash<int, QByteArray> DroppedFilesModel::roleNames() const
{
    return {
        {IdRole, "fileId"},
        {UrlRole, "url"},
        {FilenameRole, "filename"},
        {ProbeResultRole, "probeResult"},
        {IsProbingRole, "isProbing"},
        {FormattedSizeRole, "formattedSize"},
        {IsVideoRole, "isVideo"},
        {DurationTextRole, "durationText"},
        {SampleRateTextRole, "sampleRateText"},
        {PathRole, "path"},
        {ShownNameRole, "shownName"},
        {SilentRole, "silent"},
        {ProblemRole, "problem"},
    };
}

QString DroppedFilesModel::countText() const
{
    return MineTexts::fileCount(m_files.size());
}

QStringList DroppedFilesModel::paths() const
{
    QStringList out;
    out.reserve(m_files.size());
    for (const DroppedFile& file : m_files)
        out.append(pathOf(file));
    return out;
}

QString DroppedFilesModel::pathOf(const DroppedFile& file)
{
    return file.url.isLocalFile() ? file.url.toLocalFile() : file.url.path();
}

void DroppedFilesModel::shownNamesChanged()
{
    // With an empty list the last row would be -1, which gives no valid index to announce.
    if (!m_files.isEmpty())
        emit dataChanged(index(0), index(count() - 1), {ShownNameRole});
}

int DroppedFilesModel::addFiles(const QList<QUrl>& urls)
{
    int added = 0;
    for (QUrl url : urls) {
        // A plain path such as "/a/b.wav" parses as a URL without a scheme, which counts as
        // relative; it becomes a file URL here so that the check below lets it through.
        if (url.isRelative() && !url.path().isEmpty())
            url = QUrl::fromLocalFile(url.path());
        // A web link is no file on this machine: it could never be probed or read.
        if (!url.isLocalFile() || !isAccepted(url))
            continue;
        // m_files grows inside this loop, so a URL given twice in one call is caught as well.
        const bool listed = std::any_of(m_files.cbegin(), m_files.cend(),
                                        [&](const DroppedFile& f) { return f.url == url; });
        if (listed)
            continue;
        const DroppedFile entry(url, std::nullopt, true);
        const auto row = static_cast<int>(m_files.size());
        beginInsertRows({}, row, row);
        m_files.append(entry);
        endInsertRows();
        emit countChanged();
        ++added;
        // Started after the row is in, so the answer finds its entry however soon it comes.
        startProbe(entry.id, pathOf(entry));
    }
    if (added > 0)
        shownNamesChanged();
    return added;
}

int DroppedFilesModel::addFiles(const QVariantList& urls)
{
    QList<QUrl> list;
    for (const QVariant& value : urls)
        list.append(value.metaType() == QMetaType::fromType<QUrl>() ? value.toUrl() : QUrl(value.toString()));
    return addFiles(list);
}

void DroppedFilesModel::remove(const QString& id)
{
    bool removed = false;
    // Walks backwards, so removing a row does not shift the ones still to be checked.
    for (auto row = static_cast<int>(m_files.size()) - 1; row >= 0; --row) {
        if (m_files.at(row).idText() != id)
            continue;
        beginRemoveRows({}, row, row);
        m_files.removeAt(row);
        endRemoveRows();
        emit countChanged();
        removed = true;
    }
    if (removed)
        shownNamesChanged();
}

void DroppedFilesModel::clear()
{
    if (m_files.isEmpty())
        return;
    beginResetModel();
    m_files.clear();
    // The reset makes views read everything anew, so no separate shown-name signal is needed.
    endResetModel();
    emit countChanged();
}

// The coroutine takes what it needs as by-value parameters, which live in its frame; lambda
// captures would be gone with the temporary lambda once this function returns.
void DroppedFilesModel::startProbe(QUuid id, QString path)
{
    if (!m_pipeline)
        return;
    // Detached: the task ends after its write-back. Neither the list nor the pipeline is touched
    // once either has gone (the wizard was closed while ffprobe ran).
    [](QPointer<DroppedFilesModel> self, QPointer<LocalPipeline> pipeline, QUuid id,
       QString path) -> QCoro::Task<void> {
        const Failable<ProbeResult> result = co_await pipeline->probeMediaFile(path);
        if (!self)
            co_return;
        // Rows may have moved during the wait, so the entry is looked up by id instead of by a
        // remembered row.
        for (qsizetype row = 0; row < self->m_files.size(); ++row) {
            DroppedFile& file = self->m_files[row];
            if (file.id != id)
                continue;
            file.probeResult = result ? std::optional<ProbeResult>(*result) : std::nullopt;
            file.probeFailure = result.reason();
            file.isProbing = false;
            const QModelIndex at = self->index(static_cast<int>(row));
            // Sent after all three fields are set and without a role list, since duration, sample
            // rate, silence and problem all depend on them.
            emit self->dataChanged(at, at);
            emit self->probeFinished(file.idText());
            co_return;
        }
    }(this, m_pipeline, id, std::move(path));
}
