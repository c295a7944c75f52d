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

    QString channelFilter;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const SourceFile& f = files.at(i);
        if (f.path.isEmpty() || !QFileInfo::exists(f.path))
            continue;
        const std::optional<int> stream = hooks.streamOf ? hooks.streamOf(f.path) : std::nullopt;
        if (i == 0) {
            const std::optional<QString> known = hooks.knownChannel ? hooks.knownChannel(f.path) : std::nullopt;
            if (known) {
                channelFilter = *known;
            } else {
                channelFilter = co_await Loudness::detectPrimaryChannel(f.path, hooks.run, stream);
                if (hooks.stale())
                    co_return std::nullopt;
            }
            if (!channelFilter.isEmpty()) {
                hooks.log(QStringLiteral("  Primary channel: ")
                          + (channelFilter.contains(QLatin1String("c0=c0")) ? QStringLiteral("LEFT")
                                                                            : QStringLiteral("RIGHT")));
            }
        }
        // A file that holds none of the axis holds no line.
        if (!(f.duration > 0))
            continue;
        // An hour's levels are megabytes: shared, never copied on the window's thread.
        std::shared_ptr<const Loudness::Samples> pcm
            = hooks.knownSamples ? hooks.knownSamples(f.path, channelFilter) : nullptr;
        if (!pcm) {
            Failable<Loudness::Samples> decoded = co_await Loudness::decodeSamples(f.path, channelFilter, hooks.run, stream);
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
        for (const TimeSpan& line : lines)
            measured->levels.append(measured->levelOf(line.start, line.end));
        measured->thresholds = Loudness::fitThresholds(measured->levels);
        measured->counts = Loudness::countClasses(measured->levels, measured->thresholds);
    };
    co_await OffThread::run(std::move(measure));
    if (hooks.stale())
        co_return std::nullopt;
    co_return std::move(*measured);
}
