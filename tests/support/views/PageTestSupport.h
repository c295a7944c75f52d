#pragma once

// Helpers for the style and results page tests: a file revealer that records instead of
// opening windows, and file and pipeline set-up that QML cannot do itself.

#include "TestFiles.h"
#include "ThinnedStory.h"
#include "XmlCheck.h"
#include "mine/FileRevealer.h"
#include "pipeline/LocalPipeline.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtQml/qqmlregistration.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <utility>
#include <unistd.h>

class RecordingFileRevealer : public FileRevealer {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
    // A desktop where nothing can show a file: each call ends in notShown().
    Q_PROPERTY(bool nothingShows MEMBER m_nothingShows)
    // Those answers wait until answerHeld(), as a desktop's openers end in their own time.
    Q_PROPERTY(bool holdsAnswers MEMBER m_holdsAnswers)
public:
    using FileRevealer::FileRevealer;
    void reveal(const QString& path) override
    {
        record(QStringLiteral("reveal ") + path);
        answer(path);
    }
    void openFolder(const QString& path) override
    {
        record(QStringLiteral("open ") + path);
        answer(path);
    }
    [[nodiscard]] QStringList calls() const { return m_calls; }
    Q_INVOKABLE void clear() { m_calls.clear(); emit callsChanged(); }
    // The held answers, the latest request's first.
    Q_INVOKABLE void answerHeldLatestFirst()
    {
        const QStringList held = std::exchange(m_held, {});
        for (auto it = held.crbegin(); it != held.crend(); ++it)
            emit notShown(*it);
    }
signals:
    void callsChanged();

private:
    void record(const QString& call)
    {
        m_calls.append(call);
        emit callsChanged();
    }
    void answer(const QString& path)
    {
        if (!m_nothingShows)
            return;
        if (m_holdsAnswers)
            m_held.append(path);
        else
            emit notShown(path);
    }
    QStringList m_calls;
    QStringList m_held;
    bool m_nothingShows = false;
    bool m_holdsAnswers = false;
};

class PageTestFiles : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A fresh folder that lives as long as the test process.
    Q_INVOKABLE QString newFolder()
    {
        m_dirs.push_back(std::make_unique<QTemporaryDir>());
        return m_dirs.back()->path();
    }
    Q_INVOKABLE bool writeFile(const QString& path, const QString& text)
    {
        return TestFiles::tryWrite(path, text.toUtf8());
    }
    Q_INVOKABLE QString readFile(const QString& path) { return TestFiles::readText(path); }
    Q_INVOKABLE bool exists(const QString& path) { return QFileInfo::exists(path); }
    Q_INVOKABLE QStringList entries(const QString& dir)
    {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    Q_INVOKABLE QString fcpxmlProblems(const QString& path) { return XmlCheck::fcpxmlProblems(readFile(path)); }
    Q_INVOKABLE QString xmlProblems(const QString& path) { return XmlCheck::wellFormedProblems(readFile(path)); }

    // Takes away the write permission of a folder. Permissions do not stop root, so for root the
    // size of files that can be written drops to a few bytes as well (a full disk).
    Q_INVOKABLE void makeUnwritable(const QString& dir)
    {
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (geteuid() == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &m_savedLimit);
            rlimit limit = m_savedLimit;
            limit.rlim_cur = 8;
            setrlimit(RLIMIT_FSIZE, &limit);
            m_limited = true;
        }
    }
    Q_INVOKABLE void makeWritable(const QString& dir)
    {
        if (m_limited) {
            setrlimit(RLIMIT_FSIZE, &m_savedLimit);
            m_limited = false;
        }
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Published pipeline state, as a run would leave it.
    // `record` is a build's answer as its script gives it ({outcome: "done", text: …}); null clears it.
    Q_INVOKABLE void setBuildResult(LocalPipeline* pipeline, const QVariant& record)
    {
        pipeline->setBuildResult(record.isNull() || !record.isValid()
                                     ? std::nullopt
                                     : BuildOutcome::fromRecord(QJsonObject::fromVariantMap(record.toMap())));
    }
    // null clears the value.
    Q_INVOKABLE void setExportDir(LocalPipeline* pipeline, const QVariant& dir)
    {
        pipeline->setLastExportDir(dir.isNull() || !dir.isValid() ? std::nullopt
                                                                  : std::optional<QString>(dir.toString()));
    }
    // A story() value, or null for none.
    Q_INVOKABLE void setResults(LocalPipeline* pipeline, const QVariant& results)
    {
        pipeline->setResults(results.isNull() || !results.isValid()
                                 ? std::nullopt
                                 : std::optional<MiningResults>(results.value<MiningResults>()));
    }
    Q_INVOKABLE void setMediaPaths(LocalPipeline* pipeline, const QStringList& paths)
    {
        pipeline->setLastMediaPaths(paths);
    }
    // {"name.wav": seconds, …}
    Q_INVOKABLE void setProbeDurations(LocalPipeline* pipeline, const QVariantMap& durations)
    {
        QMap<QString, ProbeResult> probes;
        for (auto it = durations.cbegin(); it != durations.cend(); ++it) {
            ProbeResult p;
            p.filename = it.key();
            p.duration = it.value().toDouble();
            p.hasAudio = true;
            probes.insert(it.key(), p);
        }
        pipeline->setProbeResults(probes);
    }
    // A story of `segments` segments of 2 s from the given clip, with acts of the given sizes,
    // named "<b>Act 1</b>"… unless names are given.
    Q_INVOKABLE QVariant story(int segments, double estimatedDuration, const QVariantList& actSizes,
                               const QString& clip = QStringLiteral("interview.wav"),
                               const QStringList& actNames = {})
    {
        MiningResults r;
        for (int i = 0; i < segments; ++i) {
            StorySegment s;
            s.index = i;
            s.startTime = i * 3.0;
            s.endTime = i * 3.0 + 2;
            s.sourceClip = clip;
            s.transcript = QStringLiteral("Line ") + QString::number(i);
            r.segments.append(s);
        }
        qint64 next = 0;
        for (int a = 0; a < actSizes.size(); ++a) {
            Act act;
            act.name = a < actNames.size() ? actNames[a]
                                           : QStringLiteral("<b>Act ") + QString::number(a + 1) + QStringLiteral("</b>");
            for (int k = 0; k < actSizes[a].toInt(); ++k)
                act.segments.append(next++);
            r.structure.acts.append(act);
        }
        r.subtitles = {Subtitle{0, 2, QStringLiteral("Hello")}};
        r.estimatedDuration = estimatedDuration;
        return QVariant::fromValue(r);
    }
    // ThinnedStory::kept().
    Q_INVOKABLE QVariant thinnedStory() { return QVariant::fromValue(ThinnedStory::kept()); }
    // Writes a story as an earlier result file of a folder.
    Q_INVOKABLE bool writeResult(const QString& path, const QVariant& results)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(results.value<MiningResults>().encode()) > 0;
    }

private:
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
    rlimit m_savedLimit{};
    bool m_limited = false;
};
