#include "EnergyProfile.h"

#include "platform/OffThread.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>

double EnergyProfile::levelOf(double start, double end) const
{
    for (qsizetype i = 0; i < files.size(); ++i) {
        const SourceFile& f = files.at(i);
        if (!(f.seqStart <= start && start < f.seqEnd))
            continue;
        if (i >= samples.size() || !samples.at(i))
            return Loudness::floorLevel;
        return Loudness::computeRMS(*samples.at(i), start - f.seqStart, std::min(end, f.seqEnd) - f.seqStart);
    }
    return Loudness::floorLevel;
}

std::optional<QString> EnergyProfile::notHeardAt(double start) const
{
    for (qsizetype i = 0; i < files.size(); ++i) {
        const SourceFile& f = files.at(i);
        if (f.seqStart <= start && start < f.seqEnd)
            return i < notHeard.size() && !notHeard.at(i).isEmpty() ? std::optional<QString>(notHeard.at(i)) : std::nullopt;
    }
    return std::nullopt;
}

namespace {
// A profile that holds only why its lines could not be measured.
EnergyProfile unmeasured(QList<SourceFile> files, QString why)
{
    EnergyProfile out;
    out.files = std::move(files);
    out.failure = std::move(why);
    return out;
}
} // namespace

QCoro::Task<std::optional<EnergyProfile>> measureEnergy(QList<SourceFile> files, QList<TimeSpan> lines,
                                                        EnergyHooks hooks)
{
    EnergyProfile profile;
    profile.files = files;
    profile.samples.resize(files.size());
    profile.notHeard.resize(files.size());

    for (qsizetype i = 0; i < files.size(); ++i) {
        const SourceFile& f = files.at(i);
        if (f.path.isEmpty())
            continue;
        // The sound measured is the sound the mine heard: a file gone or changed since has none of
        // it to give, and its lines are named instead of read as silence.
        std::optional<QString> away;
        if (!QFileInfo::exists(f.path))
            away = f.name + QStringLiteral(" is missing");
        else if (hooks.notHeard)
            away = hooks.notHeard(f.path);
        if (away) {
            if (f.duration > 0)
                hooks.log(QStringLiteral("  ⚠ ") + *away + QStringLiteral(": the loudness of its lines was not measured"));
            profile.notHeard[i] = *away;
            continue;
        }
        const std::optional<int> stream = hooks.streamOf ? hooks.streamOf(f.path) : std::nullopt;
        // Each file's own louder channel: a second camera may be wired the other way.
        std::optional<QString> channelFilter = hooks.knownChannel ? hooks.knownChannel(f.path) : std::nullopt;
        if (!channelFilter) {
            channelFilter = co_await Loudness::detectPrimaryChannel(f.path, hooks.run, stream);
            if (hooks.stale())
                co_return std::nullopt;
        }
        if (!channelFilter->isEmpty()) {
            const QString side = channelFilter->contains(QLatin1String("c0=c0")) ? QStringLiteral("LEFT") : QStringLiteral("RIGHT");
            hooks.log(i == 0 ? QStringLiteral("  Primary channel: ") + side
                             : QStringLiteral("  Primary channel of ") + f.name + QStringLiteral(": ") + side);
        }
        // A file that holds none of the axis holds no line.
        if (!(f.duration > 0))
            continue;
        // An hour's levels are megabytes: shared, never copied on the window's thread.
        std::shared_ptr<const Loudness::Samples> pcm
            = hooks.knownSamples ? hooks.knownSamples(f.path, *channelFilter) : nullptr;
        if (!pcm) {
            Failable<Loudness::Samples> decoded = co_await Loudness::decodeSamples(f.path, *channelFilter, hooks.run, stream);
            if (hooks.stale())
                co_return std::nullopt;
            if (!decoded)
                co_return unmeasured(files, f.name + QStringLiteral(": its loudness could not be read: ") + decoded.reason());
            pcm = std::make_shared<const Loudness::Samples>(std::move(*decoded));
        }
        // Lines past where the samples stop would read as silence and be taken for quiet moments.
        if (const Failable<> whole = Loudness::coversSound(*pcm, f.duration); !whole)
            co_return unmeasured(files, f.name + QStringLiteral(": ") + whole.reason());
        const auto seconds = static_cast<qint64>(pcm->size() / 1000);
        profile.samples[i] = std::move(pcm);
        hooks.log(QStringLiteral("  ") + f.name + QStringLiteral(": ") + QString::number(seconds)
                  + QStringLiteral("s extracted"));
    }

    // Every line's level over hours of samples is long enough to hold the window still: measured
    // aside, on a profile of the worker's own so a run that ends meanwhile frees nothing under it.
    auto measured = std::make_shared<EnergyProfile>(std::move(profile));
    std::function<void()> measure = [measured, lines] {
        measured->levels.reserve(lines.size());
        QList<double> heard;
        for (const TimeSpan& line : lines) {
            measured->levels.append(measured->levelOf(line.start, line.end));
            if (!measured->notHeardAt(line.start))
                heard.append(measured->levels.last());
        }
        measured->thresholds = Loudness::fitThresholds(heard);
        measured->counts = Loudness::countClasses(heard, measured->thresholds);
    };
    co_await OffThread::run(std::move(measure));
    if (hooks.stale())
        co_return std::nullopt;
    co_return std::move(*measured);
}
