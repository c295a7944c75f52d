#include "LocalPipeline.h"
#include "ExportFolder.h"
#include "MediaIngest.h"
#include "MineCheck.h"
#include "ProjectFolders.h"
#include "ProjectStore.h"
#include "StoryExports.h"
#include "StoryStage.h"

#include "models/ProbeLookup.h"
#include "platform/Numbers.h"
#include "platform/OffThread.h"
#include "platform/Paths.h"
#include "resolve/MediaRecords.h"
#include "resolve/StoryAnchors.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cmath>

#include <algorithm>
#include <functional>
#include <memory>

// The three mining runs and the audit, the one place that says in which order a run takes its
// stages. Each is a fixed sequence; after every await the run first checks that its generation
// is still current (a cancel, a reset or a newer run ends it), and if not it returns at once
// without touching anything, since the pipeline may even be gone. The runs stay together in this
// one file so that their orders can be read side by side; the story stage they end with is
// StoryStage's.

namespace {

QString modeWord(MiningMode mode)
{
    return rawValue(mode).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QString plural(qsizetype n, const QString& word)
{
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

qsizetype wordCount(const TranscriptResult& transcript)
{
    qsizetype n = 0;
    for (const TranscriptSegment& line : transcript.segments)
        n += line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    return n;
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// A transcript, the run's media in the order its times are laid out in, and those files as the
// transcript was made from them: what the mine keeps of them.
struct Transcribed {
    TranscriptResult transcript;
    QStringList media;
    QList<FileIdentity> heard;
};

// From the media list to a transcript: the transcript cache, or extraction, chunking and
// transcription. Nullopt when the run ended (failed, or its generation is over).
QCoro::Task<std::optional<Transcribed>> transcriptOf(LocalPipeline* p, RunGuard guard, QStringList media,
                                                     QString extractingLine, QString language)
{
    p->setProgress(0.05);
    if (auto cached = ProjectStore::loadCachedTranscript(media, p->stageLog())) {
        // The cached times lie on the axis of the extraction they came from, so the run takes
        // that order of its files for everything after (words, clip map, project, edit lists).
        if (auto order = ProjectStore::cachedMediaOrder(media))
            media = std::move(*order);
        p->setLastMediaPaths(media);
        p->log(QStringLiteral("✓ Found cached transcript — ") + QString::number(cached->segments.size())
                   + QStringLiteral(" segments · ") + QString::number(wordCount(*cached)) + QStringLiteral(" words"),
               LogKind::green);
        p->log(QStringLiteral("  Skipping audio extraction + Whisper (saved ~$1)"), LogKind::dim);
        p->setProgress(0.45);
        // The cache was just found to be of these files as they are: they are the files it heard.
        QList<FileIdentity> heard;
        for (const QString& path : std::as_const(media))
            heard.append(FileIdentity::of(path, ProbeLookup::find(p->probeResults(), path, media)));
        co_return Transcribed{std::move(*cached), media, heard};
    }

    p->setStep(PipelineStep::extracting);
    p->setProgress(0.05);
    p->log(extractingLine, LogKind::muted);
    const Failable<QString> audio = co_await p->extractAudio(media);
    if (guard.stale())
        co_return std::nullopt;
    if (!audio) {
        // ffmpeg's reason, when it gave one, follows the line.
        const QString& reason = audio.reason();
        p->fail(QStringLiteral("Audio extraction failed") + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        co_return std::nullopt;
    }
    const QFileInfo audioInfo(*audio);
    const double megabytes = audioInfo.exists() ? static_cast<double>(audioInfo.size()) / 1000000.0 : 0.0;
    p->log(QStringLiteral("Audio extracted — ") + Numbers::fixed(megabytes, 1) + QStringLiteral(" MB"),
           LogKind::muted);

    p->setStep(PipelineStep::chunking);
    p->setProgress(0.1);
    p->log(QStringLiteral("Preparing audio chunks..."), LogKind::muted);
    const auto chunks = co_await p->chunkAudio(*audio);
    if (guard.stale())
        co_return std::nullopt;
    p->log(QStringLiteral("Split into ") + plural(chunks.size(), QStringLiteral("chunk")) + QStringLiteral(" for Whisper"),
           LogKind::muted);

    p->setStep(PipelineStep::transcribing);
    p->setProgress(0.15);
    p->log(QStringLiteral("⛏ Transcribing with Whisper..."), LogKind::accent);
    std::optional<TranscriptResult> transcript = co_await p->transcribe(chunks, language);
    if (guard.stale())
        co_return std::nullopt;
    if (!transcript) {
        p->fail(QStringLiteral("Transcription failed"));
        co_return std::nullopt;
    }
    p->log(QString::number(transcript->segments.size()) + QStringLiteral(" segments · ")
               + QString::number(wordCount(*transcript)) + QStringLiteral(" words"),
           LogKind::muted);
    // The layout and the files' stamps go with the transcript as this run's extraction heard
    // them, however the files have fared since.
    std::optional<MediaAxis> layout = p->heardLayout();
    if (layout && layout->paths() != media)
        layout.reset();
    const QList<FileIdentity> heard = p->heardFiles();
    // A transcript with a hole is this run's only: the next run asks again for what failed.
    if (transcript->failedChunks == 0) {
        if (const Failable<> kept = ProjectStore::saveTranscriptCache(*transcript, media, layout, heard, p->heardStreams());
            !kept)
            p->log(QStringLiteral("  ⚠ The transcript could not be kept for the next run (") + kept.reason()
                       + QStringLiteral("): the next run transcribes again"),
                   LogKind::accent);
    } else
        p->log(QStringLiteral("  ⚠ ") + plural(transcript->failedChunks, QStringLiteral("chunk"))
                   + QStringLiteral(" failed: this transcript is not cached, the next run transcribes again"),
               LogKind::accent);
    p->setProgress(0.45);
    co_return Transcribed{std::move(*transcript), media, heard};
}

QString minutesText(const QList<std::pair<double, double>>& spans)
{
    double seconds = 0;
    for (const auto& [start, end] : spans)
        seconds += end - start;
    return seconds < 60 ? Numbers::fixed(seconds, 0) + QStringLiteral(" s")
                        : Numbers::fixed(seconds / 60, 1) + QStringLiteral(" min");
}

// Whether the extraction heard the file the mine kept: the same size and content. A mine that
// kept nothing to compare with has its moments placed all the same, and its holes asked alike.
bool heardAsKept(const FileIdentity& heard, const FileIdentity& kept)
{
    if (kept.size >= 0 && kept.size != heard.size)
        return false;
    if (!kept.fingerprint.isEmpty())
        return kept.fingerprint == heard.fingerprint;
    return kept.size < 0 || kept.modified == heard.modified;
}

// A saved transcript with spans whose transcription failed, those spans asked for again: cut from
// the files' audio extracted anew, on the layout the transcript's times lie on. A span is asked
// only of the files the mine heard: one lying in a file that has changed since stays missing, as
// does what fails again, and the log says why; the transcript as it was when the audio no longer
// lies the same way.
QCoro::Task<TranscriptResult> transcribeWhatFailed(LocalPipeline* p, RunGuard guard, TranscriptResult transcript,
                                                   QStringList media, std::optional<MediaAxis> layout)
{
    // What stays missing is said now, and again where the run ends.
    const auto keep = [p, &transcript](const QList<std::pair<double, double>>& spans, const QString& why) {
        transcript.unheard.append(why);
        p->log(QStringLiteral("  ⚠ The saved transcript still lacks ") + minutesText(spans) + QStringLiteral(" (") + why
                   + QStringLiteral("): moments there cannot be found"),
               LogKind::accent);
    };
    const Failable<QString> audio = co_await p->extractAudio(media);
    if (guard.stale())
        co_return transcript;
    const std::optional<MediaAxis> extracted = p->heardLayout();
    if (!audio || !extracted) {
        keep(transcript.failedSpans, QStringLiteral("its audio could not be extracted"));
        co_return transcript;
    }
    // The transcript's times lie on the mine's layout: the audio serves only where it lays every
    // file out the same way.
    if (layout) {
        bool same = layout->files().size() == extracted->files().size();
        for (qsizetype i = 0; same && i < layout->files().size(); ++i) {
            const AxisFile& was = layout->files().at(i);
            const AxisFile& now = extracted->files().at(i);
            same = was.path == now.path && std::abs(was.start - now.start) < 0.001 && std::abs(was.end - now.end) < 0.001;
        }
        if (!same) {
            keep(transcript.failedSpans, QStringLiteral("its files have changed since"));
            co_return transcript;
        }
    }
    // The files heard now that are not the ones the mine heard.
    const QList<FileIdentity> heardNow = p->heardFiles();
    QList<AxisFile> changed;
    for (const AxisFile& file : extracted->files()) {
        const FileIdentity* kept = identityOf(p->fileIdentities(), file.path);
        const FileIdentity* heard = identityOf(heardNow, file.path);
        if (kept && (!heard || !heardAsKept(*heard, *kept)))
            changed.append(file);
    }
    QList<std::pair<double, double>> asked;
    QList<std::pair<double, double>> stays;
    QStringList changedNames;
    for (const auto& span : std::as_const(transcript.failedSpans)) {
        bool inChanged = false;
        for (const AxisFile& file : std::as_const(changed)) {
            if (file.start < span.second && span.first < file.end) {
                inChanged = true;
                const QString name = fileName(file.path);
                if (!changedNames.contains(name))
                    changedNames.append(name);
            }
        }
        (inChanged ? stays : asked).append(span);
    }
    if (!stays.isEmpty())
        keep(stays, changedNames.join(QStringLiteral(", ")) + QLatin1Char(' ') + changedWords());
    if (asked.isEmpty())
        co_return transcript;
    // Each span is cut from the extracted audio in place, off the window's thread; a span that
    // cannot be cut keeps its place without a file.
    QList<AudioChunk> chunks;
    QDir().mkpath(MediaIngest::chunksFolder());
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const auto [start, end] = asked.at(i);
        chunks.append(AudioChunk{MediaIngest::chunksFolder() + QStringLiteral("/missing_") + QString::number(i)
                                     + QStringLiteral(".wav"),
                                 start, end - start, {}});
    }
    std::function<void()> cut = [&chunks, source = *audio] {
        for (AudioChunk& chunk : chunks) {
            if (!MediaIngest::cutSpan(source, chunk.offset, chunk.offset + chunk.duration, chunk.path, &chunk.failure))
                chunk.path.clear();
        }
    };
    co_await OffThread::run(std::move(cut));
    if (guard.stale())
        co_return transcript;
    // Nothing to send: the cut's cause is what keeps the spans missing, not the transcriber.
    if (std::all_of(chunks.cbegin(), chunks.cend(), [](const AudioChunk& c) { return c.path.isEmpty(); })) {
        const QString cause = chunks.first().failure.isEmpty() ? QStringLiteral("no cause given") : chunks.first().failure;
        keep(asked, QStringLiteral("it could not be cut from the audio: ") + cause);
        co_return transcript;
    }
    p->log(QStringLiteral("⛏ Transcribing ") + minutesText(asked) + QStringLiteral(" the saved transcript lacks..."),
           LogKind::accent);
    const std::optional<TranscriptResult> heard = co_await p->transcribe(chunks, transcript.language, true);
    if (guard.stale())
        co_return transcript;
    if (!heard) {
        keep(asked, QStringLiteral("transcription failed again"));
        co_return transcript;
    }
    transcript.segments += heard->segments;
    std::stable_sort(transcript.segments.begin(), transcript.segments.end(),
                     [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start < b.start; });
    transcript.failedSpans = stays + heard->failedSpans;
    std::sort(transcript.failedSpans.begin(), transcript.failedSpans.end());
    transcript.failedChunks = stays.size() + heard->failedChunks;
    if (heard->failedSpans.isEmpty())
        p->log((stays.isEmpty() ? QStringLiteral("✓ Transcribed what was missing — ")
                                : QStringLiteral("✓ Transcribed what the unchanged files lacked — "))
                   + QString::number(heard->segments.size()) + QStringLiteral(" segments"),
               LogKind::green);
    else
        keep(heard->failedSpans, heard->unheard.join(QStringLiteral("; ")));
    co_return transcript;
}

// The Resolve build that ends the timeline and restyle runs. Its outcome is only reported in
// buildResult; a failed build still completes the run. False when the run ended meanwhile.
QCoro::Task<bool> buildInResolve(LocalPipeline* p, RunGuard guard)
{
    p->log(QStringLiteral("Building timeline in Resolve..."), LogKind::muted);
    co_await p->buildTimelineFromSegmentsFile();
    co_return !guard.stale();
}

// What the run's transcript did not hear, said where the run ends: a run that heard less than it
// was given is no plain success. False when it heard everything.
bool saidWhatWasNotHeard(LocalPipeline* p)
{
    const auto& heard = p->lastTranscript();
    if (!heard || heard->failedSpans.isEmpty())
        return false;
    p->log(QStringLiteral("⚠ ") + minutesText(heard->failedSpans) + QStringLiteral(" of the sound was not heard")
               + (heard->unheard.isEmpty()
                      ? QString()
                      : QStringLiteral(" (") + heard->unheard.join(QStringLiteral("; ")) + QLatin1Char(')'))
               + QStringLiteral(": moments there cannot be found"),
           LogKind::accent);
    return true;
}

void complete(LocalPipeline* p, const QString& line)
{
    p->setProgress(1.0);
    p->setStep(PipelineStep::complete);
    p->log(line, LogKind::green);
}

// The end of a run that saved its mine: a story without a moment is no success.
void completeStory(LocalPipeline* p, const QString& line)
{
    if (p->results() && !p->results()->segments.isEmpty()) {
        p->setProgress(1.0);
        p->setStep(PipelineStep::complete);
        if (!saidWhatWasNotHeard(p))
            p->log(line, LogKind::green);
        return;
    }
    p->setProgress(1.0);
    p->setStep(PipelineStep::complete);
    saidWhatWasNotHeard(p);
    p->log(QStringLiteral("⚠ The mine is saved, but its story holds no moment"), LogKind::accent);
}

// The end of a run whose story was then built in Resolve: its story is saved either way, but a
// build that placed nothing is no success.
void completeBuilt(LocalPipeline* p, const QString& line)
{
    const QString outcome = p->buildResult().value_or(QString());
    const bool built = p->buildOutcome() && p->buildOutcome()->kind != BuildKind::failed;
    if (built || !p->results() || p->results()->segments.isEmpty()) {
        completeStory(p, line);
        return;
    }
    p->setProgress(1.0);
    p->setStep(PipelineStep::complete);
    saidWhatWasNotHeard(p);
    p->log(QStringLiteral("⚠ The story is saved, but no timeline was built")
               + (outcome.isEmpty() ? QString() : QStringLiteral(": ") + outcome),
           LogKind::accent);
}

// Whether every line of `transcript` lies in a file of `layout`.
bool holdsTranscript(const MediaAxis& layout, const TranscriptResult& transcript)
{
    return std::all_of(transcript.segments.cbegin(), transcript.segments.cend(),
                       [&layout](const TranscriptSegment& line) { return layout.locate(line.start).has_value(); });
}

} // namespace

QString LocalPipeline::droppedFilesName(const QStringList& filePaths)
{
    if (filePaths.size() != 1)
        return QStringLiteral("Dropped Files (") + QString::number(filePaths.size()) + QLatin1Char(')');
    QString name = fileName(filePaths.first());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot + 1 < name.size())
        name.remove(name.mid(dot)); // every occurrence of "." + extension
    return name;
}

QCoro::Task<void> LocalPipeline::run(QString timeline, MiningMode mode, double targetMinutes, QString language,
                                     StyleSliders sliders, std::optional<QString> presetId, QString referenceURL,
                                     bool isMagicMode, QString directorNotes)
{
    Q_UNUSED(referenceURL);
    const RunGuard guard = beginRun();
    forgetMine();
    log(QStringLiteral("$ orelo mine --mode ") + modeWord(mode), LogKind::dim);
    setStep(PipelineStep::connecting);
    setProgress(0.02);
    log(QStringLiteral("Connecting to DaVinci Resolve..."), LogKind::muted);

    const std::optional<QStringList> media = co_await resolveBuild().timelineMedia(timeline);
    if (guard.stale())
        co_return;
    if (!media) {
        fail(QStringLiteral("Could not find source media for timeline '") + timeline + QLatin1Char('\''));
        co_return;
    }
    setLastMediaPaths(*media);
    log(QStringLiteral("✓ Connected — found ") + plural(media->size(), QStringLiteral("source clip")),
        LogKind::green);
    for (const QString& path : *media)
        log(QStringLiteral("  → ") + fileName(path), LogKind::dim);

    co_await probeAllMedia(*media);
    if (guard.stale())
        co_return;

    const std::optional<Transcribed> transcribed =
        co_await transcriptOf(this, guard, *media, QStringLiteral("Extracting audio from timeline..."), language);
    if (guard.stale() || !transcribed)
        co_return;

    const StoryChoices choices{targetMinutes, language, sliders, presetId, isMagicMode, directorNotes};
    const StoryHome home{timeline, {}, ProjectStore::projectFolder(timeline)};
    const bool told = co_await storyOf(this, guard, transcribed->transcript, transcribed->media, home, choices,
                                       QStringLiteral(" words transcribed across "), transcribed->heard);
    if (guard.stale() || !told)
        co_return;

    const bool built = co_await buildInResolve(this, guard);
    if (!built)
        co_return;
    completeBuilt(this, QStringLiteral("✓ Complete — we found gems!"));
}

QCoro::Task<void> LocalPipeline::run(QStringList filePaths, MiningMode mode, double targetMinutes, QString language,
                                     StyleSliders sliders, std::optional<QString> presetId, QString referenceURL,
                                     bool isMagicMode, QString directorNotes)
{
    Q_UNUSED(referenceURL);
    const RunGuard guard = beginRun();
    forgetMine();
    const QString sourceName = droppedFilesName(filePaths);
    log(QStringLiteral("$ orelo mine --files ") + QString::number(filePaths.size()) + QStringLiteral(" --mode ")
            + modeWord(mode),
        LogKind::dim);
    setStep(PipelineStep::connecting);
    setProgress(0.02);
    log(QStringLiteral("Using ") + plural(filePaths.size(), QStringLiteral("dropped file")) + QStringLiteral("..."),
        LogKind::muted);
    setLastMediaPaths(filePaths);
    for (const QString& path : filePaths)
        log(QStringLiteral("  → ") + fileName(path), LogKind::dim);

    co_await probeAllMedia(filePaths);
    if (guard.stale())
        co_return;

    const std::optional<Transcribed> transcribed =
        co_await transcriptOf(this, guard, filePaths, QStringLiteral("Extracting audio from files..."), language);
    if (guard.stale() || !transcribed)
        co_return;

    const StoryChoices choices{targetMinutes, language, sliders, presetId, isMagicMode, directorNotes};
    const QString owner = ProjectStore::droppedFilesOwner(sourceName, filePaths);
    const StoryHome home{sourceName, owner, ProjectStore::projectFolder(sourceName, owner)};
    const bool told = co_await storyOf(this, guard, transcribed->transcript, transcribed->media, home, choices,
                                       QStringLiteral(" words transcribed across "), transcribed->heard);
    if (guard.stale() || !told)
        co_return;

    log(QStringLiteral("Segments file written — ready for export"), LogKind::muted);
    completeStory(this, QStringLiteral("✓ Complete — we found gems!"));
}

QCoro::Task<void> LocalPipeline::runFromProject(SavedProject project, double targetMinutes, StyleSliders sliders,
                                                std::optional<QString> presetId, QString referenceURL,
                                                bool isMagicMode, QString directorNotes)
{
    Q_UNUSED(referenceURL);
    const RunGuard guard = beginRun();
    setHeardNotes({});
    TranscriptResult transcript = ProjectStore::loadProject(project);
    m_mineToAnchor = false;
    const QList<FileIdentity> identities = ProjectStore::mineIdentities(project);
    setFileIdentities(identities, identities != project.files);
    setLastMediaPaths(project.mediaPaths);
    log(QStringLiteral("$ orelo mine --reload ") + project.timeline, LogKind::dim);
    log(QStringLiteral("✓ Loaded saved project — ") + QString::number(transcript.segments.size())
            + QStringLiteral(" segments"),
        LogKind::green);
    // The saved transcript's times lie on the mine's own layout: the one it kept, else its
    // transcript cache's, else the lengths of sound it kept of its files, else its files' sound
    // measured now, each file on its own clock.
    std::optional<MediaAxis> layout = ProjectStore::savedLayout(project);
    if (!layout)
        layout = ProjectStore::heardLengthsLayout(project.mediaPaths, identities);
    const bool laidOut = layout && layout->knowsSoundStarts();
    if (!laidOut) {
        const auto probes = co_await gatherProbes(project.mediaPaths, guard);
        if (guard.stale() || !probes)
            co_return;
        adoptProbes(project.mediaPaths, *probes);
        // Only the probe of the take the mine heard says where a file's sound begins.
        const QMap<QString, ProbeResult> heard =
            MineCheck::ofHeardTakes(*probes, MineCheck::otherTakes(project.mediaPaths, identities, *probes));
        if (layout) {
            layout = withSoundStarts(*layout, heard);
        } else {
            log(QStringLiteral("Measuring the sound of this mine's files, as its run heard them..."), LogKind::muted);
            layout = co_await heardLayout(project.mediaPaths, heard, guard);
            if (guard.stale() || !layout)
                co_return;
        }
    }
    // A layout that does not hold the transcript would put its moments outside their files, and
    // the mine saved from it would have lost them: it is left as it was.
    if (!holdsTranscript(*layout, transcript)) {
        fail(QStringLiteral("This mine's transcript does not fit its files as they can be read now, so it was not "
                            "re-mined: the mine is left as it was"));
        co_return;
    }
    setMineLayout(layout);
    if (laidOut) {
        // The lists and the subtitles the story is saved with cut its files as their probes
        // describe them: the probe cache's, else probed now.
        const auto probes = co_await gatherProbes(project.mediaPaths, guard);
        if (guard.stale() || !probes)
            co_return;
        adoptProbes(project.mediaPaths, *probes);
    }
    if (transcript.failedSpans.isEmpty()) {
        log(QStringLiteral("  Skipping transcription (cached)"), LogKind::dim);
    } else {
        log(QStringLiteral("  ⚠ The saved transcript lacks ") + minutesText(transcript.failedSpans)
                + QStringLiteral(" whose transcription failed: asking again"),
            LogKind::accent);
        transcript = co_await transcribeWhatFailed(this, guard, std::move(transcript), project.mediaPaths, layout);
        if (guard.stale())
            co_return;
    }
    setProgress(0.5);

    // The target and style are this run's; the language is the project's.
    const StoryChoices choices{targetMinutes, project.language, sliders, presetId, isMagicMode, directorNotes};
    // A project from a folder saves back into that folder, whoever else shares its name and
    // whatever the folder is called now.
    const QString owner = project.folder.isEmpty()
                              ? QString()
                              : ProjectFolders::ownerOf(project.folder).value_or(project.timeline);
    const StoryHome home{project.timeline, owner,
                         project.folder.isEmpty() ? ProjectStore::projectFolder(project.timeline) : project.folder};
    const bool told = co_await storyOf(this, guard, transcript, project.mediaPaths, home, choices,
                                       QStringLiteral(" words across "), identities);
    if (guard.stale() || !told)
        co_return;

    const bool built = co_await buildInResolve(this, guard);
    if (!built)
        co_return;
    completeBuilt(this, QStringLiteral("✓ Complete — new style applied!"));
}

// The audit of an existing cut: its clips read from Resolve, the cached transcript marked as used
// or unused, and the language model asked what the editor missed.
QCoro::Task<void> LocalPipeline::auditTimeline(QString timeline)
{
    reset();
    const RunGuard guard = beginRun();
    forgetMine();
    m_auditLayout.reset();
    setAuditReport(std::nullopt);
    log(QStringLiteral("$ orelo audit --timeline ") + timeline, LogKind::dim);
    setStep(PipelineStep::connecting);
    setProgress(0.05);
    log(QStringLiteral("Reading existing timeline from Resolve..."), LogKind::muted);

    const std::optional<QList<TimelineClip>> clips = co_await resolveBuild().readTimelineClips(timeline);
    if (guard.stale())
        co_return;
    if (!clips) {
        fail(QStringLiteral("Could not read timeline clips from Resolve"));
        co_return;
    }
    QSet<QString> sourceFiles;
    for (const TimelineClip& clip : *clips)
        sourceFiles.insert(clip.sourceFile);
    log(QStringLiteral("✓ Found ") + QString::number(clips->size()) + QStringLiteral(" clips using ")
            + QString::number(sourceFiles.size()) + QStringLiteral(" source files"),
        LogKind::green);
    setProgress(0.15);

    const std::optional<QStringList> mediaPaths = co_await resolveBuild().timelineMedia(timeline);
    if (guard.stale())
        co_return;
    if (!mediaPaths) {
        fail(QStringLiteral("Could not access source media"));
        co_return;
    }
    setLastMediaPaths(*mediaPaths);
    log(QStringLiteral("✓ Found ") + QString::number(mediaPaths->size()) + QStringLiteral(" total source files in media pool"),
        LogKind::green);
    setProgress(0.25);
    setStep(PipelineStep::analyzing);

    log(QStringLiteral("⛏ Loading cached transcripts..."), LogKind::accent);
    // A cut may use only some of a mine's files: the mine's transcript then serves, on its own
    // layout, and the cut's files it does not hold are named.
    std::optional<TranscriptResult> transcript;
    std::optional<MediaAxis> layout;
    QStringList transcribed = *mediaPaths;
    if (auto covering = ProjectStore::findCoveringTranscript(*mediaPaths)) {
        transcript = std::move(covering->transcript);
        layout = std::move(covering->layout);
        transcribed = std::move(covering->mediaPaths);
    } else {
        transcript = ProjectStore::loadLegacyCache(*mediaPaths, stageLog());
    }
    if (!transcript) {
        // A file rewritten since its mine was made has no transcript any more: saying none was
        // ever made would send the user looking for the wrong cause.
        QStringList rewritten;
        for (const QString& path : ProjectStore::rewrittenSince(*mediaPaths))
            rewritten.append(fileName(path) + QStringLiteral(" (") + path + QLatin1Char(')'));
        if (!rewritten.isEmpty())
            fail(QStringLiteral("No transcript fits this cut: ") + rewritten.join(QStringLiteral(", "))
                 + (rewritten.size() == 1 ? QStringLiteral(" has been rewritten since it was transcribed.")
                                          : QStringLiteral(" have been rewritten since they were transcribed."))
                 + QStringLiteral(" Run Full Mine or Story Mine on this timeline again."));
        else
            fail(QStringLiteral("No cached transcripts found. Run Full Mine or Story Mine first to generate "
                                "transcripts."));
        co_return;
    }
    log(QStringLiteral("✓ Loaded transcript — ") + QString::number(transcript->segments.size())
            + QStringLiteral(" segments · ") + QString::number(wordCount(*transcript)) + QStringLiteral(" words"),
        LogKind::green);
    QStringList untranscribed;
    for (const QString& path : std::as_const(*mediaPaths))
        if (!transcribed.contains(path))
            untranscribed.append(QFileInfo(path).fileName() + QStringLiteral(" (") + path + QLatin1Char(')'));
    if (!untranscribed.isEmpty())
        log(QStringLiteral("⚠ No transcript for ") + QString::number(untranscribed.size())
                + (untranscribed.size() == 1 ? QStringLiteral(" file") : QStringLiteral(" files"))
                + QStringLiteral(" of this timeline, left out of the audit: ") + untranscribed.join(QStringLiteral(", ")),
            LogKind::accent);

    setProgress(0.4);
    log(QStringLiteral("Mapping used clips to transcript..."), LogKind::muted);
    // The transcript's own layout when the cache kept one, else its media's axis.
    // Its files' sound starts come with it, else from their probes.
    MediaAxis axis = layout ? withSoundStarts(*layout, MediaIngest::readProbeCache(layout->paths()))
                            : mediaAxis(transcribed);
    // Caches of an earlier version did not keep where each file's sound begins: today's probe of
    // the file tells.
    QMap<QString, ProbeResult> probed;
    for (const AxisFile& file : axis.files()) {
        if (file.soundStart || !QFileInfo::exists(file.path) || probed.contains(file.path))
            continue;
        const MediaIngest::Probe probe = co_await MediaIngest::probeAndKeep(file.path, childOptions());
        if (guard.stale())
            co_return;
        if (probe.result)
            probed.insert(file.path, *probe.result);
    }
    if (!probed.isEmpty())
        axis = withSoundStarts(axis, probed);
    // The report's moments lie on this layout; "Add N moments" ties them to their files with it.
    m_auditLayout = axis;
    const TimelineAudit::Coverage coverage = TimelineAudit::coverage(*clips, axis, *transcript);
    log(TimelineAudit::usageLine(coverage), LogKind::dim);
    setProgress(0.5);

    const QString prompt = TimelineAudit::prompt(clips->size(), coverage, *transcript);
    log(QStringLiteral("⛏ Claude analyzing for buried gold..."), LogKind::accent);
    setProgress(0.6);
    const std::optional<AuditReport> report = co_await timelineAudit().analyzeAudit(prompt, coverage.used);
    if (guard.stale())
        co_return;
    if (!report) {
        fail(QStringLiteral("Claude analysis failed"));
        co_return;
    }
    setAuditReport(*report);
    log(QStringLiteral("💎 Found ") + QString::number(report->buriedGold.size()) + QStringLiteral(" gold moments · ")
            + QString::number(report->redundancies.size()) + QStringLiteral(" redundancies"),
        LogKind::accent);
    log(QStringLiteral("  Confidence score: ") + Numbers::wholePartText(report->confidenceScore) + QStringLiteral("/100"),
        LogKind::green);
    complete(this, QStringLiteral("✓ Audit complete!"));
}
