#include "ResolveBuild.h"

#include "models/ProbeLookup.h"

#include "ExportFolder.h"
#include "StoryExports.h"
#include "WordTiming.h"

#include "resolve/StoryCaptions.h"
#include "resolve/MediaRecords.h"
#include "resolve/StoryFrames.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"
#include "platform/ResolveScript.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace {

// The plan file the build scripts read beside the segments file; too large for an argument.
QString planPath()
{
    return Paths::cacheDir() + QStringLiteral("/build_plan.json");
}

// A rate as the scripts read it exactly: [numerator, denominator].
QJsonArray rateJson(const FrameRate& rate)
{
    return QJsonArray{qint64(rate.numerator), qint64(rate.denominator)};
}

// The name a rate's frames go by in the plan: "24000/1001".
QString rateKey(const FrameRate& rate)
{
    return QString::number(rate.numerator) + u'/' + QString::number(rate.denominator);
}

// The rates the application reads every probed rate as, so a script reads the rate Resolve
// reports for a clip by the same rule before comparing it with a file's.
QJsonArray standardRatesJson()
{
    QJsonArray rates;
    for (const FrameRate& rate : FrameRate::standardRates())
        rates.append(rateJson(rate));
    return rates;
}

// Where a file starts on its own clock, in seconds: a recorder's time of day, else its start label
// read at its rate (the plan's for a file without one). A pool clip's "Start TC" must show the
// same, so a same-named recording of another day never stands in for it.
std::optional<double> fileStart(const MediaFileInfo& file, const FrameRate& planRate)
{
    if (const auto day = StoryFrames::timeOfDay(file))
        return day->seconds();
    if (!file.startTimecode)
        return std::nullopt;
    const auto label = Timecode::parse(*file.startTimecode, StoryFrames::ownRate(file).value_or(planRate));
    return label ? std::optional<double>(label->clockSeconds()) : std::nullopt;
}

// The "Start TC" labels a pool clip counting at `rate` may show for a file starting `start` clock
// seconds in: those within one frame of it, counted without drops as Resolve's label is read.
QJsonArray startLabels(double start, const FrameRate& rate)
{
    const double nominal = double(rate.nominal());
    QJsonArray labels;
    const auto first = std::int64_t(std::ceil(start * nominal - 1 - 1e-6));
    for (std::int64_t count = first; count <= std::int64_t(std::floor(start * nominal + 1 + 1e-6)); ++count)
        labels.append(Timecode(count, rate).wrapped().text());
    return labels;
}

// The run's files as a script matches them with Resolve's pool: each once, in story order, with
// its length, its video rate (by which a pool clip of its name is known to be the same recording)
// and the start labels a pool clip of it may show, at its own rate or, without one, at each rate
// Resolve may give it.
QJsonArray planFiles(const StoryFrames::Plan& plan, const QList<MediaFileInfo>& media)
{
    QJsonArray files;
    QList<qsizetype> seen;
    for (const StoryFrames::Clip& clip : plan.clips) {
        if (clip.media < 0 || seen.contains(clip.media))
            continue;
        seen.append(clip.media);
        const MediaFileInfo& file = media[clip.media];
        QJsonObject entry{{QStringLiteral("path"), file.path}, {QStringLiteral("duration"), file.duration}};
        const std::optional<FrameRate> own = StoryFrames::ownRate(file);
        if (own)
            entry.insert(QStringLiteral("rate"), rateJson(*own));
        if (const auto start = fileStart(file, plan.rate)) {
            QJsonObject labels;
            for (const FrameRate& rate : FrameRate::standardRates())
                if (!own || rate == *own)
                    labels.insert(rateKey(rate), startLabels(*start, rate));
            entry.insert(QStringLiteral("startLabels"), labels);
        }
        files.append(entry);
    }
    return files;
}

// How Resolve cuts a planned clip: on the timeline's frames, so a clip of another rate lasts
// exactly its record frames and its source may end part-way through one of its own frames, which
// it counts at `own` (the file's own rate as Resolve counts it). `fileFrames` is the whole frames
// its file holds at that rate (-1: not known): a cut that would run past them starts up to half a
// frame earlier, as early as its time allows, and otherwise ends with the file.
struct ResolveCut {
    std::int64_t first = 0;
    std::int64_t lastTop = 0; // the source's end, lastTop / lastBottom frames of its own rate
    std::int64_t lastBottom = 1;
    std::int64_t recordOut = 0;
};

// The rates Resolve may count a file's frames at: the one the application reads it at (the
// standard rate nearest its own; the timeline's for sound alone), and a camera's own where that is
// none of them (a 10 fps screen recording).
QList<FrameRate> countedRates(const MediaFileInfo& file, const FrameRate& readAt)
{
    QList<FrameRate> rates{readAt};
    if (StoryFrames::ownRate(file) && std::isfinite(file.fps) && !FrameRate::isStandard(file.fps)) {
        const std::int64_t hundredths = std::max<std::int64_t>(1, std::llround(file.fps * 100));
        const std::int64_t divisor = std::gcd(hundredths, std::int64_t(100));
        if (const FrameRate own{hundredths / divisor, 100 / divisor}; own != readAt)
            rates.append(own);
    }
    return rates;
}

std::optional<ResolveCut> resolveCut(const StoryFrames::Clip& clip, const FrameRate& timeline, const FrameRate& own,
                                     std::int64_t fileFrames)
{
    ResolveCut cut;
    cut.first = own.nearestFrame(clip.sourceStart);
    cut.recordOut = clip.recordOut;
    // The source's length in its own frames: record frames x own rate / timeline rate, exactly.
    const std::int64_t bottom = own.denominator * timeline.numerator;
    std::int64_t length = clip.frames() * own.numerator * timeline.denominator;
    if (fileFrames >= 0 && cut.first * bottom + length > fileFrames * bottom) {
        const double exactStart = clip.sourceStart * own.fps();
        const auto earliest = std::max<std::int64_t>(0, std::int64_t(std::ceil(exactStart - 0.5 - 1e-6)));
        // The latest start that keeps the whole length inside: floor(fileFrames - length).
        const std::int64_t latest = (fileFrames * bottom - length) >= 0
                                        ? (fileFrames * bottom - length) / bottom
                                        : -((length - fileFrames * bottom + bottom - 1) / bottom);
        cut.first = std::max(earliest, std::min(cut.first, latest));
        if (cut.first * bottom + length > fileFrames * bottom) {
            length = (fileFrames - cut.first) * bottom;
            // The record frames nearest to what is left.
            const std::int64_t records = (fileFrames - cut.first) * own.denominator * timeline.numerator;
            const std::int64_t per = own.numerator * timeline.denominator;
            cut.recordOut = clip.recordIn + (2 * records + per) / (2 * per);
        }
    }
    if (length <= 0 || cut.recordOut <= clip.recordIn)
        return std::nullopt;
    cut.lastTop = cut.first * bottom + length;
    cut.lastBottom = bottom;
    return cut;
}

// A frame position as Resolve takes it: a whole number when whole.
QJsonValue framePosition(std::int64_t top, std::int64_t bottom)
{
    if (top % bottom == 0)
        return qint64(top / bottom);
    return double(top) / double(bottom);
}

// The placed clips of a plan at the rate of the timeline they go on: the record frames [in, out)
// from the timeline's first and, by each rate Resolve may count the clip at, the source frames it
// cuts, with what the outcome says of each. `uncut` gets the clips Resolve could cut no whole
// frame of, by story position, with why.
QJsonArray planClips(const StoryFrames::Plan& plan, const QList<MediaFileInfo>& media, QHash<qsizetype, QString>& uncut)
{
    QJsonArray clips;
    for (const StoryFrames::Clip& clip : plan.clips) {
        if (clip.media < 0)
            continue;
        const MediaFileInfo& file = media[clip.media];
        const double end = StoryFrames::cutEnd(file);
        QJsonObject sources;
        for (const FrameRate& own : countedRates(file, clip.fileRate)) {
            const std::optional<ResolveCut> cut = resolveCut(clip, plan.rate, own, end > 0 ? own.wholeFrames(end) : -1);
            if (cut)
                sources.insert(rateKey(own), QJsonObject{{QStringLiteral("in"), qint64(cut->first)},
                                                         {QStringLiteral("out"), framePosition(cut->lastTop, cut->lastBottom)},
                                                         {QStringLiteral("recordOut"), qint64(cut->recordOut)}});
        }
        if (!sources.contains(rateKey(clip.fileRate))) {
            uncut.insert(clip.segment, QStringLiteral("less than a frame inside ") + file.filename);
            continue;
        }
        QJsonObject entry{{QStringLiteral("segment"), qint64(clip.segment)},
                          {QStringLiteral("path"), file.path},
                          {QStringLiteral("recordIn"), qint64(clip.recordIn)},
                          {QStringLiteral("readAt"), rateKey(clip.fileRate)},
                          {QStringLiteral("sources"), sources},
                          {QStringLiteral("shortened"), clip.shortened},
                          {QStringLiteral("cutAtStart"), clip.cutAtStart}};
        if (file.unchecked)
            entry.insert(QStringLiteral("unchecked"), true);
        clips.append(entry);
    }
    return clips;
}

// The segments the plan leaves out, each with why, so the script logs one line for each and the
// outcome counts them.
QJsonArray leftOut(const StoryFrames::Plan& plan, const QList<StorySegment>& segments,
                   const QList<MediaFileInfo>& media, const QHash<qsizetype, QString>& uncut)
{
    QJsonArray left;
    for (qsizetype position = 0; position < segments.size(); ++position) {
        if (plan.clipOfSegment.value(position, -1) >= 0 && !uncut.contains(position))
            continue;
        const StorySegment& segment = segments[position];
        const bool reversed = segment.endTime < segment.startTime;
        QString why = reversed                              ? QStringLiteral("ends before it starts")
                      : uncut.contains(position)        ? uncut.value(position)
                      : plan.outside.contains(position) ? plan.outside.value(position)
                                                        : QStringLiteral("no file holds a whole frame of it");
        // A moment whose own file is gone or is another recording now says so.
        bool unavailable = false;
        if (!reversed && segment.isAnchored()) {
            for (const MediaFileInfo& file : media) {
                if (file.path == segment.sourcePath && !file.unavailable.isEmpty()) {
                    why = file.filename + u' ' + file.unavailable + QStringLiteral(" (") + file.path + u')';
                    unavailable = true;
                    break;
                }
            }
        }
        left.append(QJsonObject{{QStringLiteral("segment"), qint64(position)},
                                {QStringLiteral("reversed"), reversed},
                                {QStringLiteral("unavailable"), unavailable},
                                {QStringLiteral("startTime"), std::isfinite(segment.startTime) ? segment.startTime : 0.0},
                                {QStringLiteral("sourceClip"), segment.sourceClip},
                                {QStringLiteral("why"), why}});
    }
    return left;
}

// A JSON number that is a whole value fitting an int64, as the clip reader writes frame numbers.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble() || !Numbers::isWholeInt64(value.toDouble()))
        return std::nullopt;
    return Numbers::toInt64(value.toDouble());
}

// What the tasks below carry of the unit.
struct Runner {
    StageContext context;
    std::chrono::milliseconds timeout;

    [[nodiscard]] ChildProcess::Options options() const
    {
        ChildProcess::Options options = context.childOptions();
        options.timeout = timeout;
        // A build stopped part-way takes its unfinished timeline out of Resolve before it ends.
        options.stopGrace = std::chrono::seconds(5);
        return options;
    }

    // A build says how it gets on, clip by clip: it is bounded by how long Resolve stays silent,
    // however long the whole story takes.
    [[nodiscard]] ChildProcess::Options buildOptions() const
    {
        ChildProcess::Options options = this->options();
        options.timeout.reset();
        options.silence = timeout;
        return options;
    }
};

// What a build was doing when it was last heard of: its last "PROGRESS:" line ("placing clip 3 of
// 40 (C0001.MOV)"); empty before the first.
QString lastProgress(const QByteArray& output)
{
    const QString text = Text::strictUtf8(output).value_or(QString());
    const QLatin1String tag("PROGRESS:");
    const qsizetype at = text.lastIndexOf(QLatin1Char('\n') + tag);
    const qsizetype from = at >= 0 ? at + 1 : (text.startsWith(tag) ? 0 : -1);
    if (from < 0)
        return {};
    return text.mid(from + tag.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Why a script run with `options` was ended before it answered: Resolve fell silent (a build
// names what it was on then), or the script ran past its limit.
QString stoppedText(const ChildProcess::Options& options, const ProcessResult& result)
{
    if (!result.silent || !options.silence)
        return ResolveScript::timeoutText(options.timeout.value_or(ChildProcess::defaultLimit));
    const QString doing = lastProgress(result.standardOutput);
    if (doing.isEmpty())
        return ResolveScript::timeoutText(*options.silence);
    return ResolveScript::silenceText(*options.silence) + QStringLiteral(" while ") + doing
           + QStringLiteral(": the build was stopped");
}

QCoro::Task<std::optional<QString>> runScript(Runner runner, QString script, QJsonObject data,
                                              ChildProcess::Options options)
{
    const ProcessResult result = co_await ResolveScript::run(script, std::move(data), options);
    if (!result.started)
        co_return std::nullopt;
    if (result.timedOut || result.silent) {
        runner.context.log(QStringLiteral("  ✗ ") + stoppedText(options, result), LogKind::accent);
        co_return std::nullopt;
    }
    co_return Text::strictUtf8(result.standardOutput).value_or(QString());
}

QCoro::Task<std::optional<QString>> runScript(Runner runner, QString script, QJsonObject data)
{
    ChildProcess::Options options = runner.options();
    return runScript(std::move(runner), std::move(script), std::move(data), std::move(options));
}

QCoro::Task<std::optional<BuildOutcome>> buildStoryWith(Runner runner, MediaAxis axis, QString exportDir,
                                                        QList<MediaFileInfo> media)
{
    const StageLog& log = runner.context.log;
    const QString cache = Paths::cacheDir();
    QDir().mkpath(cache);
    // A note for whoever looks into a build afterwards: the build does not wait on it.
    (void)WholeFile::write(cache + QStringLiteral("/build_debug.txt"),
                           (QStringLiteral("buildTimelineFromSegmentsFile called at ") +
                            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                            QStringLiteral(" +0000"))
                               .toUtf8());

    const QString segmentsPath = ExportFolder::segmentsFilePath();
    QFile segmentsFile(segmentsPath);
    if (!segmentsFile.exists() || !segmentsFile.open(QIODevice::ReadOnly)) {
        // The story goes to the build as its segments file, written again by every send.
        const BuildOutcome outcome = BuildOutcome::failed(
            QStringLiteral("No story to build: its segments file (") + segmentsPath
            + QStringLiteral(") is missing — open “Review Segments” and press “Send to Resolve” to write it again "
                             "and build"));
        log(outcome.line, LogKind::accent);
        co_return outcome;
    }
    // The plan is made from these very bytes and names them, so the script builds nothing from a
    // segments file that has been replaced since.
    const QByteArray segmentsBytes = segmentsFile.readAll();
    segmentsFile.close();
    // Unreadable segments get an empty plan: the script reads the file itself and says why.
    const QList<StorySegment> segments = ExportFolder::parseSegments(segmentsBytes).value_or(QList<StorySegment>());
    QJsonObject plan = ResolveBuild::storyPlan(segments, media, axis, WordTiming::load(exportDir, segments));
    plan.insert(QStringLiteral("story"), ResolveBuild::storyDigest(segmentsBytes));
    if (const Failable<> written = WholeFile::write(planPath(), QJsonDocument(plan).toJson(QJsonDocument::Compact));
        !written) {
        const BuildOutcome outcome =
            BuildOutcome::failed(QStringLiteral("Could not write the build's plan (") + planPath()
                                 + QStringLiteral("): ") + written.reason() + QStringLiteral(" — nothing was built"));
        log(outcome.line, LogKind::accent);
        co_return outcome;
    }

    const QString nameBase = QStringLiteral("Orelo Build — ") +
                             QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat);
    log(QStringLiteral("Building timeline in Resolve..."), LogKind::muted);

    // Without a desktop folder there is no desktop copy. The script writes no file of the export
    // folder: its subtitles are the edit lists' own.
    const QString desktop = Paths::desktopDir();
    const QString desktopSrtPath = desktop.isEmpty() ? QString() : desktop + QStringLiteral("/Orelo_subtitles.srt");
    const QJsonObject data{
        {QStringLiteral("segmentsPath"), segmentsPath},
        {QStringLiteral("planPath"), planPath()},
        {QStringLiteral("cacheDir"), cache},
        {QStringLiteral("desktopSrtPath"), desktopSrtPath},
        {QStringLiteral("timelineNameBase"), nameBase},
    };

    const ChildProcess::Options options = runner.buildOptions();
    const ProcessResult child = co_await ResolveScript::run(ResolveBuild::buildTimelineScript(), data, options);
    if (runner.context.stale())
        co_return std::nullopt;
    if (!child.started) {
        log(QStringLiteral("✗ Python launch failed: ") + child.errorString, LogKind::accent);
        co_return BuildOutcome::failed(QStringLiteral("Python failed: ") + child.errorString);
    }
    if (child.timedOut || child.silent) {
        const BuildOutcome outcome = BuildOutcome::failed(stoppedText(options, child));
        log(outcome.line, LogKind::accent);
        co_return outcome;
    }

    const QString out = Text::strictUtf8(child.standardOutput).value_or(QString());
    const QString err = Text::strictUtf8(child.standardError).value_or(QString());
    // The script's whole answer, kept for whoever looks into a build. Notes that could not be
    // written are said, and an earlier build's are not left to pass for this one's.
    QString outputPath = cache + QStringLiteral("/build_output.txt");
    if (const Failable<> kept = WholeFile::write(
            outputPath, (QStringLiteral("STDOUT:\n") + out + QStringLiteral("\n\nSTDERR:\n") + err).toUtf8());
        !kept) {
        const bool earlierGone = !QFileInfo::exists(outputPath) || QFile::remove(outputPath);
        log(QStringLiteral("  ⚠ The build's notes could not be kept in ") + outputPath + QStringLiteral(": ") + kept.reason()
                + (earlierGone ? QString() : QStringLiteral(" (it still holds an earlier build's)")),
            LogKind::accent);
        outputPath.clear();
    }

    if (out.trimmed().isEmpty()) {
        log(QStringLiteral("✗ Python returned no output"), LogKind::accent);
        if (!err.isEmpty())
            log(QStringLiteral("  stderr: ") + Text::prefixGraphemes(err, 200), LogKind::accent);
        co_return BuildOutcome::failed(ResolveBuild::silentBuildText(out, err, outputPath));
    }
    // A script that stopped before its record says why as one that said nothing does.
    const std::optional<BuildOutcome> outcome = ResolveBuild::readBuildOutput(out, log);
    if (outcome)
        co_return *outcome;
    const BuildOutcome stopped = BuildOutcome::failed(ResolveBuild::silentBuildText(out, err, outputPath));
    log(QStringLiteral("  ") + stopped.line, LogKind::accent);
    co_return stopped;
}

} // namespace

QString ResolveBuild::silentBuildText(const QString& out, const QString& err, const QString& outputPath)
{
    const QString where =
        outputPath.isEmpty() ? QString() : QStringLiteral(" The script's whole answer is in ") + outputPath + QLatin1Char('.');
    // Python names a module it cannot import this way whatever its version.
    static const QRegularExpression missingModule(QStringLiteral("No module named '(DaVinciResolveScript|fusionscript)'"));
    if (const QRegularExpressionMatch found = missingModule.match(err); found.hasMatch())
        return QStringLiteral("Resolve's scripting module could not be loaded (") + found.captured(0)
               + QStringLiteral("): is DaVinci Resolve installed here, with its scripting files in their usual place?")
               + where;
    // A script ended from outside (killed) says nothing more, but its notes show how far it got:
    // a timeline it made is left in Resolve, half built.
    const QString doing = lastProgress(out.toUtf8());
    static const QRegularExpression created(QStringLiteral("(?:^|\\n)LOG:Created timeline: ([^\\n]*)"));
    QString timeline;
    for (QRegularExpressionMatchIterator it = created.globalMatch(out); it.hasNext();)
        timeline = it.next().captured(1).trimmed();
    if (!timeline.isEmpty() || !doing.isEmpty()) {
        const QString on = doing.isEmpty() ? QString() : QStringLiteral(" while ") + doing;
        if (timeline.isEmpty())
            return QStringLiteral("The build script ended part-way") + on + QStringLiteral(", before it made a timeline.")
                   + where;
        return QStringLiteral("The build script ended part-way") + on + QStringLiteral(": the timeline “") + timeline
               + QStringLiteral("” it created is left half-built in Resolve — delete it there and send again.") + where;
    }
    // A traceback ends with the error itself; other scripts' last word is their own.
    QString last;
    const QStringList lines = err.split(QLatin1Char('\n'));
    for (auto line = lines.crbegin(); line != lines.crend() && last.isEmpty(); ++line)
        last = line->trimmed();
    if (!last.isEmpty())
        return QStringLiteral("The build script stopped before Resolve answered: ") + Text::prefixGraphemes(last, 200)
               + QLatin1Char('.') + where;
    return QStringLiteral("The build script ended without a word from Resolve: is DaVinci Resolve open, with "
                          "external scripting allowed in its preferences?")
           + where;
}

namespace {

QCoro::Task<BuildOutcome> buildFramesWith(Runner runner, QString name, MiningResults analysis, MediaAxis axis,
                                           QList<MediaFileInfo> media)
{
    const StageLog& log = runner.context.log;
    QJsonArray records;
    for (const StorySegment& segment : analysis.segments)
        records.append(segment.toJson());
    QByteArray encoded = QJsonDocument(records).toJson(QJsonDocument::Compact);
    if (encoded.isEmpty())
        encoded = "[]";
    // The plan and the segments file live in the cache folder, which a fresh home has not made yet.
    QDir().mkpath(Paths::cacheDir());
    const QString segmentsPath = ExportFolder::segmentsFilePath();
    QJsonObject plan = ResolveBuild::framesPlan(analysis.segments, media, axis);
    plan.insert(QStringLiteral("story"), ResolveBuild::storyDigest(encoded));
    // Both files or no build: a plan beside another story's segments is refused by the script too.
    for (const auto& [path, bytes] : {std::pair{segmentsPath, encoded},
                                      std::pair{planPath(), QJsonDocument(plan).toJson(QJsonDocument::Compact)}}) {
        if (const Failable<> written = WholeFile::write(path, bytes); !written) {
            const BuildOutcome outcome =
                BuildOutcome::failed(QStringLiteral("Could not write ") + path + QStringLiteral(": ")
                                     + written.reason() + QStringLiteral(" — nothing was built"));
            log(QStringLiteral("  ") + outcome.line, LogKind::accent);
            co_return outcome;
        }
    }

    const QJsonObject data{
        {QStringLiteral("segmentsPath"), segmentsPath},
        {QStringLiteral("planPath"), planPath()},
        {QStringLiteral("timelineName"), name},
    };
    const std::optional<QString> out =
        co_await runScript(runner, ResolveBuild::rebuildTimelineScript(), data, runner.buildOptions());
    if (runner.context.stale())
        co_return BuildOutcome::failed(QStringLiteral("The build was stopped"));
    if (!out) {
        log(QStringLiteral("  Python script failed to execute"), LogKind::accent);
        co_return BuildOutcome::failed(QStringLiteral("Python script failed to execute"));
    }
    // The script's record decides, as for the story build.
    co_return ResolveBuild::readBuildOutput(*out, log).value_or(BuildOutcome::failed(QStringLiteral("No response from Resolve")));
}

QCoro::Task<std::optional<QList<TimelineClip>>> readClipsWith(Runner runner, QString timeline)
{
    const QJsonObject data{{QStringLiteral("timelineName"), timeline}};
    const std::optional<QString> out =
        co_await runScript(runner, ResolveBuild::readTimelineClipsScript(), data);
    if (runner.context.stale())
        co_return std::nullopt;
    if (!out) {
        runner.context.log(QStringLiteral("  Python script failed"), LogKind::accent);
        co_return std::nullopt;
    }
    co_return ResolveBuild::readClipOutput(*out, runner.context.log);
}

QCoro::Task<std::optional<QStringList>> timelineMediaWith(Runner runner, QString timeline)
{
    QJsonObject data;
    data.insert(QStringLiteral("timeline"), timeline);
    QString script = ResolveScript::source(QStringLiteral(":/pipeline/scripts/timeline_media.py"));
    const std::optional<QString> output = co_await runScript(runner, std::move(script), std::move(data));
    // The paths come as JSON: a file name may hold a line break or end in a space.
    const std::optional<QJsonObject> answer = output ? ResolveScript::answer(*output) : std::nullopt;
    QStringList paths;
    for (const QJsonValue& path : answer.value_or(QJsonObject()).value(QStringLiteral("paths")).toArray())
        if (path.isString() && !path.toString().isEmpty())
            paths.append(path.toString());
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths;
}

} // namespace

ResolveBuild::ResolveBuild(StageContext context, std::chrono::milliseconds timeout)
    : m_context(std::move(context))
    , m_timeout(timeout)
{
}

QString ResolveBuild::buildTimelineScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/build_timeline.py"));
}

QString ResolveBuild::rebuildTimelineScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/rebuild_timeline.py"));
}

QString ResolveBuild::readTimelineClipsScript()
{
    return ResolveScript::source(QStringLiteral(":/pipeline/scripts/read_timeline_clips.py"));
}

QCoro::Task<std::optional<QString>> ResolveBuild::run(QString script, QJsonObject data) const
{
    return runScript(Runner{m_context, m_timeout}, std::move(script), std::move(data));
}

QCoro::Task<std::optional<BuildOutcome>> ResolveBuild::buildStory(MediaAxis axis, QString exportDir,
                                                             QList<MediaFileInfo> media) const
{
    return buildStoryWith(Runner{m_context, m_timeout}, std::move(axis), std::move(exportDir), std::move(media));
}

QCoro::Task<BuildOutcome> ResolveBuild::buildFrames(QString name, MiningResults analysis, MediaAxis axis,
                                            QList<MediaFileInfo> media) const
{
    return buildFramesWith(Runner{m_context, m_timeout}, std::move(name), std::move(analysis), std::move(axis),
                           std::move(media));
}

QJsonObject ResolveBuild::storyPlan(const QList<StorySegment>& segments, const QList<MediaFileInfo>& probedMedia,
                                    const MediaAxis& axis, const QList<WordSegment>& words)
{
    const QList<MediaFileInfo> media = MediaRecords::withDecodedLengths(probedMedia, axis);
    const StoryFrames::Plan plan = StoryFrames::place(segments, media, axis, StoryFrames::sequenceRate(segments, media, axis));
    // The first word timing of an index, as the export folder's subtitles take it.
    StoryCaptions::Words byIndex;
    for (const WordSegment& segment : words)
        if (!byIndex.contains(segment.segmentIndex))
            byIndex.insert(segment.segmentIndex, segment.words);
    MiningResults story;
    story.segments = segments;

    // Every place at each rate the timeline Resolve makes may run at: the script only lays them.
    QJsonObject rates;
    for (const FrameRate& rate : FrameRate::standardRates()) {
        const StoryFrames::Plan at = StoryFrames::place(segments, media, axis, rate.fps());
        const StoryCaptions::Result captions = StoryCaptions::build(at, segments, byIndex);
        QJsonArray chapters;
        for (const StoryCaptions::Marker& marker : captions.chapters)
            chapters.append(QJsonObject{{QStringLiteral("frame"), qint64(marker.frame)},
                                        {QStringLiteral("duration"), qint64(marker.duration)},
                                        {QStringLiteral("name"), marker.name},
                                        {QStringLiteral("note"), marker.note},
                                        {QStringLiteral("colour"), qint64(marker.colour)},
                                        {QStringLiteral("segment"), qint64(marker.segment)}});
        QJsonArray cards;
        for (const StoryCaptions::Entry& card : captions.captions)
            cards.append(QJsonObject{{QStringLiteral("frame"), qint64(card.in)},
                                     {QStringLiteral("duration"), qint64(std::max<std::int64_t>(1, card.out - card.in))},
                                     {QStringLiteral("text"), card.text},
                                     {QStringLiteral("segment"), qint64(card.segment)}});
        // The export folder's cues one by one, so a build that cuts only some clips writes theirs alone.
        QJsonArray cues;
        for (const StoryExports::Card& card : StoryExports::subtitleCards(at, story, words))
            if (const std::optional<QString> cue = StoryExports::srtCue(card))
                cues.append(QJsonObject{{QStringLiteral("cue"), *cue}, {QStringLiteral("segment"), qint64(card.segment)}});
        QHash<qsizetype, QString> uncut;
        const QJsonArray clips = planClips(at, media, uncut);
        rates.insert(rateKey(rate), QJsonObject{{QStringLiteral("clips"), clips},
                                                {QStringLiteral("left"), leftOut(at, segments, media, uncut)},
                                                {QStringLiteral("chapters"), chapters},
                                                {QStringLiteral("captions"), cards},
                                                {QStringLiteral("srtCues"), cues}});
    }
    QStringList notes;
    if (!byIndex.isEmpty())
        notes.append(QStringLiteral("Loaded word-level timestamps for ") + QString::number(byIndex.size())
                     + QStringLiteral(" segments"));
    notes += StoryCaptions::build(plan, segments, byIndex).notes;
    return QJsonObject{{QStringLiteral("rate"), rateJson(plan.rate)},
                       {QStringLiteral("standardRates"), standardRatesJson()},
                       {QStringLiteral("files"), planFiles(plan, media)},
                       {QStringLiteral("notes"), QJsonArray::fromStringList(notes)},
                       {QStringLiteral("rates"), rates}};
}

QJsonObject ResolveBuild::framesPlan(const QList<StorySegment>& segments, const QList<MediaFileInfo>& probedMedia,
                                     const MediaAxis& axis)
{
    const QList<MediaFileInfo> media = MediaRecords::withDecodedLengths(probedMedia, axis);
    const StoryFrames::Plan plan = StoryFrames::place(segments, media, axis, StoryFrames::sequenceRate(segments, media, axis));
    const QString first = segments.isEmpty() ? QString() : segments.first().chapter.value_or(QString());
    QJsonObject rates;
    for (const FrameRate& rate : FrameRate::standardRates()) {
        const StoryFrames::Plan at = StoryFrames::place(segments, media, axis, rate.fps());
        QJsonArray chapters;
        for (const StoryFrames::Clip& clip : at.clips) {
            const QString chapter = segments[clip.segment].chapter.value_or(QString());
            if (!chapter.isEmpty() && chapter != first)
                chapters.append(QJsonObject{{QStringLiteral("frame"), qint64(clip.recordIn)},
                                            {QStringLiteral("name"), chapter},
                                            {QStringLiteral("segment"), qint64(clip.segment)}});
        }
        QHash<qsizetype, QString> uncut;
        const QJsonArray clips = planClips(at, media, uncut);
        rates.insert(rateKey(rate), QJsonObject{{QStringLiteral("clips"), clips},
                                                {QStringLiteral("left"), leftOut(at, segments, media, uncut)},
                                                {QStringLiteral("chapters"), chapters}});
    }
    return QJsonObject{{QStringLiteral("rate"), rateJson(plan.rate)},
                       {QStringLiteral("standardRates"), standardRatesJson()},
                       {QStringLiteral("files"), planFiles(plan, media)},
                       {QStringLiteral("rates"), rates}};
}

QCoro::Task<std::optional<QStringList>> ResolveBuild::timelineMedia(QString timeline) const
{
    return timelineMediaWith(Runner{m_context, m_timeout}, std::move(timeline));
}

QCoro::Task<std::optional<QList<TimelineClip>>> ResolveBuild::readTimelineClips(QString timeline) const
{
    return readClipsWith(Runner{m_context, m_timeout}, std::move(timeline));
}

std::optional<BuildOutcome> ResolveBuild::readBuildOutput(const QString& out, const StageLog& log)
{
    for (const QString& raw : out.split(QLatin1Char('\n'))) {
        const QString piece = raw.trimmed();
        if (piece.startsWith(QLatin1String("LOG:")))
            log(QStringLiteral("  ") + piece.mid(4), LogKind::dim);
    }
    // The outcome is the script's answer on its last line; a line after it means the script went
    // on past its outcome, which then is none.
    const std::optional<QJsonObject> record = ResolveScript::answer(out);
    const std::optional<BuildOutcome> outcome = record ? BuildOutcome::fromRecord(*record) : std::nullopt;
    if (outcome)
        log(QStringLiteral("  ") + outcome->line, outcome->logKind());
    return outcome;
}

QString ResolveBuild::storyDigest(const QByteArray& segmentsFile)
{
    return QString::fromLatin1(QCryptographicHash::hash(segmentsFile, QCryptographicHash::Sha256).toHex());
}

std::optional<QList<TimelineClip>> ResolveBuild::readClipOutput(const QString& out, const StageLog& log)
{
    const std::optional<QJsonObject> answer = ResolveScript::answer(out);
    if (!answer)
        return std::nullopt;
    if (answer->contains(QStringLiteral("error"))) {
        log(QStringLiteral("  ✗ ") + answer->value(QStringLiteral("error")).toString(), LogKind::accent);
        return std::nullopt;
    }
    const QJsonValue items = answer->value(QStringLiteral("clips"));
    const QJsonArray list = items.toArray();
    if (!items.isArray() || std::any_of(list.cbegin(), list.cend(), [](const QJsonValue& item) { return !item.isObject(); })) {
        log(QStringLiteral("  Failed to parse clip JSON"), LogKind::accent);
        return std::nullopt;
    }
    QList<TimelineClip> clips;
    for (const QJsonValue& item : list) {
        const QJsonObject o = item.toObject();
        const auto start = wholeNumber(o.value(QStringLiteral("startFrame")));
        const auto end = wholeNumber(o.value(QStringLiteral("endFrame")));
        if (!o.value(QStringLiteral("sourceFile")).isString() || !start || !end ||
            !o.value(QStringLiteral("duration")).isDouble() ||
            !o.value(QStringLiteral("sourceStart")).isDouble() ||
            !o.value(QStringLiteral("sourceEnd")).isDouble())
            continue;
        TimelineClip clip;
        clip.sourceFile = o.value(QStringLiteral("sourceFile")).toString();
        clip.startFrame = *start;
        clip.endFrame = *end;
        clip.duration = o.value(QStringLiteral("duration")).toDouble();
        clip.sourceStart = o.value(QStringLiteral("sourceStart")).toDouble();
        clip.sourceEnd = o.value(QStringLiteral("sourceEnd")).toDouble();
        clips.append(clip);
    }
    return clips;
}
