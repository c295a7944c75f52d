// Children of the ingest, their failures, the louder channel and the loudness of the lines.
#include "MediaIngest.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/Workers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

MediaIngest::Session MediaIngest::detached()
{
    return {[] { return false; }, [] { return ChildProcess::Options{}; }, [](const QString&, LogKind) {}};
}

QString MediaIngest::toolFailure(const ProcessResult& result, const QString& argument)
{
    if (!result.started)
        return result.errorString;
    if (!result.crashed && result.exitCode == 0)
        return {};
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    const QStringList lines = QString::fromUtf8(result.standardError).split(lineBreak);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString text = line->trimmed();
        if (text.isEmpty())
            continue;
        // The stage's line already names the file.
        const QString prefix = argument + QStringLiteral(": ");
        if (!argument.isEmpty() && text.startsWith(prefix))
            text.remove(0, prefix.size());
        return text;
    }
    return result.crashed ? QStringLiteral("ended by a signal")
                          : QStringLiteral("exit status ") + QString::number(result.exitCode);
}

QString MediaIngest::mediaArgument(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("file:") + path;
}

QCoro::Task<ProcessResult> MediaIngest::runChild(Session session, QString program, QStringList arguments,
                                                 bool keepOutput, bool keepErrors)
{
    if (session.stale())
        co_return ProcessResult{};
    ChildProcess::Options options = session.childOptions();
    if (!keepOutput)
        options.standardOutputFile = QProcess::nullDevice();
    if (!keepErrors)
        options.standardErrorFile = QProcess::nullDevice();
    co_return co_await ChildProcess::run(std::move(program), std::move(arguments), std::move(options));
}

bool MediaIngest::succeeded(const ProcessResult& run)
{
    return run.started && !run.crashed && run.exitCode == 0;
}

QString MediaIngest::outputText(const ProcessResult& run)
{
    return run.started ? Text::strictUtf8(run.standardOutput).value_or(QString()) : QString();
}

Loudness::Runner MediaIngest::runner(Session session)
{
    // The lambda calls a plain function: a coroutine lambda's captures would die with the
    // std::function holding it.
    return [session](QString program, QStringList arguments) {
        return runChild(session, std::move(program), std::move(arguments), true, true);
    };
}

void MediaIngest::rememberProbe(const QString& path, const Probe& probe)
{
    // Under the stamp of what the probe read: a file changed since (a copy that finished after
    // its probe began) matches it no longer, and is probed again as it is heard.
    if (probe.result)
        m_probed.append({probe.seen.path.isEmpty() ? MediaStamp::of(path) : probe.seen, probe.streams});
    if (probe.unanswered)
        m_unanswered.insert(path, probe.failure);
    // A file the run extracts next starts decoding now, with what its probe says: its length
    // decides its pieces, its channels what the decode yields beside the audio.
    if (!m_earlyDecodes || !probe.result || !probe.result->hasAudio)
        return;
    const qsizetype index = m_earlyDecodes->paths.indexOf(path);
    if (index < 0 || m_earlyDecodes->files.count(index) > 0)
        return;
    // The files before this one are decoding, or done, and the idle count already leaves out the
    // processors they hold; those after it start once their probes are taken, after this one.
    const QList<DecodeSegments::Piece> pieces = piecesOf(probe.streams.duration, m_earlyDecodes->paths.size() - index);
    const Extras extras = extrasOf(probe.streams, knownChannel(path));
    auto stop = std::make_shared<EarlyStop>();
    const QString name = m_earlyDecodes->work->path() + QString::asprintf("/early_%04lld", static_cast<long long>(index));
    FileDecode file{path, name, true, probe.streams, pieces, extras, std::nullopt};
    m_earlyDecodes->files.emplace(
        index, std::make_shared<Ahead>(Ahead{stop, decodeInTurn(m_earlyDecodes->turns, stoppable(m_earlyDecodes->session, stop),
                                                                std::move(file))}));
}

namespace {
std::atomic<qint64> shortestPieceSeconds{DecodeSegments::shortestPiece};
std::atomic<int> pieceWidthSet{0};
} // namespace

MediaIngest::PieceRule MediaIngest::pieceRule()
{
    return PieceRule{shortestPieceSeconds.load(), pieceWidthSet.load()};
}

void MediaIngest::setPieceRule(PieceRule rule)
{
    shortestPieceSeconds.store(rule.shortest);
    pieceWidthSet.store(rule.width);
}

QList<DecodeSegments::Piece> MediaIngest::piecesOf(double duration, qsizetype toStart)
{
    const PieceRule rule = pieceRule();
    const int shared = static_cast<int>(std::max<qsizetype>(1, toStart));
    // Half the processors at most: every ffmpeg that starts loads a few hundred libraries, and many
    // starting at once slow each other more than a longer piece costs.
    const int most = rule.width > 0 ? rule.width * shared : Workers::processors() / 2;
    // Only as many pieces as there are idle processors for, shared among the files still to
    // start: a piece that must wait for a processor costs its start and its seek and saves
    // nothing. The files already decoding hold processors the idle count leaves out.
    return DecodeSegments::plan(duration, Workers::now(most) / shared, rule.shortest);
}

void MediaIngest::forgetProbes()
{
    dropEarlyDecodes();
    m_probed.clear();
    m_unanswered.clear();
    // Each file's louder channel stays known while that file is unchanged: a later run of it reads
    // the channel's samples in the same decode as its audio, not in a read of their own.
}

std::optional<MediaIngest::AudioStreams> MediaIngest::probedStreams(const QString& path) const
{
    const MediaStamp now = MediaStamp::of(path);
    for (auto it = m_probed.crbegin(); it != m_probed.crend(); ++it) {
        if (it->first == now)
            return it->second;
    }
    return std::nullopt;
}

std::optional<MediaIngest::MediaStamp> MediaIngest::probedAs(const QString& path) const
{
    for (auto it = m_probed.crbegin(); it != m_probed.crend(); ++it) {
        if (it->first.path == path)
            return it->first;
    }
    return std::nullopt;
}

std::optional<QString> MediaIngest::knownChannel(const QString& path) const
{
    const MediaStamp now = MediaStamp::of(path);
    for (auto it = m_channelChoices.crbegin(); it != m_channelChoices.crend(); ++it) {
        if (it->first == now)
            return it->second;
    }
    // Chosen by an earlier run, or an earlier start of the program, of the file as it is now.
    for (auto it = m_probed.crbegin(); it != m_probed.crend(); ++it) {
        if (it->first.path == path && it->first == now)
            return it->second.louderChannel;
    }
    return std::nullopt;
}

QString MediaIngest::filterOfChannel(const std::optional<int>& channel)
{
    if (!channel)
        return QString();
    return *channel == 0 ? Loudness::leftChannel : Loudness::rightChannel;
}

std::optional<int> MediaIngest::channelOfFilter(const QString& filter)
{
    if (filter == Loudness::leftChannel)
        return 0;
    if (filter == Loudness::rightChannel)
        return 1;
    return std::nullopt;
}

std::optional<int> MediaIngest::knownStream(const QString& path) const
{
    const MediaStamp now = MediaStamp::of(path);
    for (auto it = m_talkStreams.crbegin(); it != m_talkStreams.crend(); ++it) {
        if (it->first == now)
            return it->second;
    }
    if (const std::optional<AudioStreams> streams = probedStreams(path))
        return streams->talkStream;
    return std::nullopt;
}

QCoro::Task<std::optional<QMap<QString, int>>> MediaIngest::talkStreams(MediaAxis axis, Session session)
{
    QMap<QString, int> out;
    QStringList unprobed;
    // A layout that names the stream each file was heard from answers for it.
    for (const AxisFile& f : axis.files()) {
        if (f.soundStream)
            out.insert(f.path, *f.soundStream);
        else if (QFileInfo::exists(f.path) && !probedStreams(f.path))
            unprobed.append(f.path);
    }
    // A run that probed none of them (a restyle) goes by the probe cache.
    QMap<QString, Probe> cached;
    if (!unprobed.isEmpty()) {
        cached = co_await loadCachedProbes(unprobed);
        if (session.stale())
            co_return std::nullopt;
    }
    for (const AxisFile& f : axis.files()) {
        if (out.contains(f.path) || !QFileInfo::exists(f.path))
            continue;
        std::optional<AudioStreams> streams = probedStreams(f.path);
        if (!streams && cached.contains(f.path))
            streams = cached.value(f.path).streams;
        if (!streams || streams->soundLengths.size() < 2)
            continue;
        std::optional<int> stream = knownStream(f.path);
        if (!stream)
            stream = streams->talkStream;
        if (!stream) {
            // Not heard before by any run that kept it: chosen now, as an extraction would.
            const MediaStamp stamp = MediaStamp::of(f.path);
            const std::optional<StreamChoice> chosen = co_await chooseStream(session, f.path, *streams);
            if (session.stale() || !chosen)
                co_return std::nullopt;
            stream = chosen->stream;
            if (chosen->found)
                m_talkStreams.append({stamp, *stream});
        }
        if (stream)
            out.insert(f.path, *stream);
    }
    co_return out;
}

QCoro::Task<std::optional<EnergyProfile>> MediaIngest::lineEnergy(MediaAxis axis, QList<TimeSpan> lines, Session session,
                                                                  std::function<std::optional<QString>(const QString& path)> notHeard)
{
    // Each file's samples of the sound it was heard from.
    const std::optional<QMap<QString, int>> streams = co_await talkStreams(axis, session);
    if (session.stale() || !streams)
        co_return std::nullopt;
    // The source files where the extraction put them on the axis.
    QList<SourceFile> files;
    for (const AxisFile& f : axis.files())
        files.append(SourceFile{f.filename(), f.path, f.start, f.end, f.duration()});

    EnergyHooks hooks;
    hooks.run = runner(session);
    hooks.log = [session](const QString& text) { session.log(text, LogKind::dim); };
    hooks.stale = session.stale;
    hooks.notHeard = std::move(notHeard);
    // The channel a layout says a file was heard from (one that names its stream names its
    // channel too, nothing for the mix); else the one chosen of the file as it is now. Both are
    // asked only while the run goes on, so the object is still there.
    QMap<QString, QString> recorded;
    for (const AxisFile& f : axis.files()) {
        if (f.soundStream && !recorded.contains(f.path))
            recorded.insert(f.path, filterOfChannel(f.soundChannel));
    }
    hooks.knownChannel = [this, recorded](const QString& path) -> std::optional<QString> {
        if (const auto it = recorded.constFind(path); it != recorded.cend())
            return *it;
        return knownChannel(path);
    };
    hooks.streamOf = [streams = *streams](const QString& path) -> std::optional<int> {
        if (const auto it = streams.constFind(path); it != streams.cend())
            return *it;
        return std::nullopt;
    };
    hooks.knownSamples = [this](const QString& path, const QString& filter) -> std::shared_ptr<const Loudness::Samples> {
        const MediaStamp now = MediaStamp::of(path);
        for (const ReadLevels& read : std::as_const(m_readLevels)) {
            if (read.media == now && read.channelFilter == filter)
                return read.samples;
        }
        return nullptr;
    };
    std::optional<EnergyProfile> measured = co_await measureEnergy(files, std::move(lines), hooks);
    if (session.stale())
        co_return std::nullopt;
    co_return measured;
}

QCoro::Task<QString> MediaIngest::detectPrimaryChannel(QString path, Session session)
{
    co_return co_await Loudness::detectPrimaryChannel(std::move(path), runner(std::move(session)));
}
