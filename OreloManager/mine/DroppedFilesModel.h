#pragma once

#include "models/MediaModels.h"
#include "pipeline/LocalPipeline.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The media files of a run from dropped files, in the order they were added. Only files with one
// of the accepted extensions come in, never the same URL twice; each new entry is probed through
// the pipeline and its answer is written back to the entry with the same id, so an entry removed
// meanwhile (or cleared and added again) never receives an older probe's answer.
class DroppedFilesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The wizard owns its file list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        UrlRole,
        FilenameRole,
        ProbeResultRole,
        IsProbingRole,
        FormattedSizeRole,
        IsVideoRole,
        DurationTextRole,   // the probed duration as "m:ss"; empty until probed
        SampleRateTextRole, // "48000Hz"; empty when unknown
        PathRole,           // the file-system path
        ShownNameRole,      // the file name, with as many folders as tell it from the other entries
        SilentRole,         // probed, and without sound: it gives the story no words
        ProblemRole,        // why the file cannot be heard, found before a run ("" when nothing)
    };

    // Lower-case extensions a file must have to be added.
    static const QSet<QString>& acceptedExtensions();
    // The lower-cased text after the last dot of the URL's file name; empty without one.
    [[nodiscard]] static QString extensionOf(const QUrl& url);
    [[nodiscard]] static bool isAccepted(const QUrl& url);

    explicit DroppedFilesModel(QObject* parent = nullptr);

    // Probes run through this pipeline; without one, entries stay probing.
    void setPipeline(LocalPipeline* pipeline) { m_pipeline = pipeline; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(m_files.size()); }
    [[nodiscard]] QString countText() const;
    [[nodiscard]] const QList<DroppedFile>& files() const { return m_files; }
    // The file-system path of each entry, in list order: what a run is given.
    [[nodiscard]] QStringList paths() const;

    // Adds the accepted files that are not listed yet, in the given order, and starts one probe
    // for each; returns how many were added. Takes file URLs (or plain local paths).
    int addFiles(const QList<QUrl>& urls);
    // The same for what a drop or the open panel hands QML: URLs or their texts.
    Q_INVOKABLE int addFiles(const QVariantList& urls);
    // Removes every entry with this id.
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void clear();

signals:
    void countChanged();
    // An entry's probe answered and was written back (not sent when the entry was gone).
    void probeFinished(const QString& id);

private:
    void startProbe(QUuid id, QString path);
    // The entries' shown names depend on each other: an entry added or removed can change them all.
    void shownNamesChanged();
    [[nodiscard]] static QString pathOf(const DroppedFile& file);

    QList<DroppedFile> m_files;
    QPointer<LocalPipeline> m_pipeline;
};
