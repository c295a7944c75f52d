#pragma once

// What the mine flow's tests share: the wizard without a window, a stand-in for the pipeline's
// runs, saved mines on disk, Resolve running with a list of timelines, and the edit lists the
// results page writes.

#include "mine/MineViewModel.h"
#include "mine/ResultsActions.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

using Step = MineViewModel::MineStep;
using Kind = MineRunRequest::Kind;

// Lets a test decide when a watched run returns and how it ends.
class Gate : public QObject {
    Q_OBJECT
signals:
    void open();
};

// Stands in for the pipeline's runs and build: records what the wizard asked for. A run waits
// for the gate when `hold` is set, then ends with `outcome`.
struct Recorder {
    QList<MineRunRequest> runs;
    int builds = 0;
    bool hold = false;
    PipelineStep outcome = PipelineStep::complete;
    Gate gate;
    int ended = 0; // runs that have returned

    void attach(MineViewModel& flow)
    {
        flow.setRunner([this](LocalPipeline& p, MineRunRequest request) -> QCoro::Task<void> {
            runs.append(request);
            QPointer<LocalPipeline> alive(&p);
            if (hold)
                co_await qCoro(&gate, &Gate::open);
            if (alive)
                alive->setStep(outcome);
            ++ended;
        });
        flow.setBuilder([this](LocalPipeline&) -> QCoro::Task<void> {
            ++builds;
            co_return;
        });
    }
};

StorySegment segment(qint64 index, double start, double end, const QString& text = QStringLiteral("line"));
MiningResults results(QList<StorySegment> segments);
SavedProject project(const QString& name, double createdAt, bool withResults, std::optional<QString> preset,
                     double targetMinutes, int transcriptLines = 2);
void saveOnDisk(const SavedProject& p);
QJsonArray segmentsFile();
QList<qint64> indicesIn(const QJsonArray& segments);
void touch(const QString& path);

// Records compare by their JSON form.
template <class T>
QJsonArray json(const QList<T>& records)
{
    QJsonArray out;
    for (const T& r : records)
        out.append(r.toJson());
    return out;
}

// Waits for the flow's run task to return.
bool runReturns(QSignalSpy& spy);

// The flow tests' base: each test starts without caches or exports, with both keys and with
// Resolve's state in a folder of its own.
class MineFlowFixture : public QObject {
    Q_OBJECT

protected:
    QTemporaryDir m_media;

    // Local media files with accepted extensions; they need not hold media for the choice.
    QList<QUrl> files(const QStringList& names);

    // A folder of its own for every test: the fake writes its state back when any script ends,
    // and a script of the test before may end after this one wrote its state.
    std::unique_ptr<QTemporaryDir> m_resolveState;

    // Resolve running with these timelines, the wizard's bridge connected and the list read.
    void connectResolve(MineViewModel& flow, const QStringList& timelines);

    // The list the results page writes in `format` for the wizard's story, and the notes it shows
    // beside the lists; empty when none was written.
    static QString exported(MineViewModel& flow, ResultsActions::Format format, QStringList* notes);
    static QString exported(LocalPipeline* pipeline, ResultsActions::Format format, QStringList* notes);

    static void useKeys(bool openai, bool anthropic);

private slots:
    void init();
};
