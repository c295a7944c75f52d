#pragma once

#include "FileRevealer.h"
#include "pipeline/LocalPipeline.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqml.h>

// What the results page does with files: writes the three edit lists into the export folder,
// reveals the files the run left there and opens the folder. It reads the page's results and
// export folder and the pipeline's media at each call.
class ResultsActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The wizard's LocalPipeline.
    Q_PROPERTY(QObject* pipeline READ pipelineObject WRITE setPipeline NOTIFY pipelineChanged)
    Q_PROPERTY(FileRevealer* revealer READ revealer WRITE setRevealer NOTIFY revealerChanged)
    // A MiningResults, or null/undefined.
    Q_PROPERTY(QVariant results READ results WRITE setResults NOTIFY resultsChanged)
    // A folder path, or null/undefined.
    Q_PROPERTY(QVariant exportDir READ exportDir WRITE setExportDir NOTIFY exportDirChanged)
    // The file or folder of the last reveal or open when the desktop could not show it, so the
    // page can show where it is; empty otherwise.
    Q_PROPERTY(QString unshownPath READ unshownPath NOTIFY unshownPathChanged)
    // What the writer of the last edit list said of it, a line each: moments it left out, files
    // at another rate than the list's, rates its format cannot carry.
    Q_PROPERTY(QStringList exportNotes READ exportNotes NOTIFY exportNotesChanged)
    // The same lines as one text, a line each.
    Q_PROPERTY(QString exportNotesText READ exportNotesText NOTIFY exportNotesChanged)

public:
    enum Format { FCPXML, Premiere, EDL };
    Q_ENUM(Format)

    explicit ResultsActions(QObject* parent = nullptr);

    [[nodiscard]] LocalPipeline* pipeline() const { return m_pipeline; }
    [[nodiscard]] QObject* pipelineObject() const;
    void setPipeline(QObject* pipeline);
    [[nodiscard]] FileRevealer* revealer() const { return m_revealer; }
    void setRevealer(FileRevealer* revealer);
    [[nodiscard]] QVariant results() const { return m_results; }
    void setResults(const QVariant& results);
    [[nodiscard]] QVariant exportDir() const { return m_exportDir; }
    void setExportDir(const QVariant& dir);
    [[nodiscard]] QString unshownPath() const { return m_unshownPath; }
    [[nodiscard]] QStringList exportNotes() const { return m_exportNotes; }
    [[nodiscard]] QString exportNotesText() const { return m_exportNotes.join(u'\n'); }

    // Writes one edit list and reveals it, emitting exported() with its path. A mine opened later
    // has its files probed first, as a fresh run would (at once when nothing is left to probe).
    // Without results or an export folder nothing happens; a failed write prints one line on
    // standard output (and emits it) and reveals nothing.
    Q_INVOKABLE void exportEditList(Format format);
    // Reveals a file of the export folder, or the folder when the file is missing.
    Q_INVOKABLE void revealFile(const QString& file);
    Q_INVOKABLE void openExportFolder();

signals:
    void pipelineChanged();
    void revealerChanged();
    void resultsChanged();
    void exportDirChanged();
    void unshownPathChanged();
    void exportNotesChanged();
    // The line printed for a failed export.
    void exportFailed(const QString& line);
    void exported(const QString& path);

private:
    [[nodiscard]] std::optional<QString> folder() const;
    void writeEditList(Format format);
    void setUnshownPath(const QString& path);
    // Each reveal or open of `path` starts with nothing unshown; the revealer reports what it could
    // not show, and the report of the latest request is kept.
    [[nodiscard]] FileRevealer* revealerForRequest(const QString& path);
    void takeNotShown(const QString& path);

    QPointer<LocalPipeline> m_pipeline;
    QPointer<FileRevealer> m_revealer;
    FileRevealer* m_ownRevealer = nullptr;
    QVariant m_results;
    QVariant m_exportDir;
    QString m_unshownPath;
    QString m_requested; // the file or folder of the latest reveal or open
    QStringList m_exportNotes;
};
