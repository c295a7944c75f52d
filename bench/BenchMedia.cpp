/*
 * Makes two synthetic media files with ffmpeg and leaves them for later runs. Each is written
 * under a partial name and renamed only when ffmpeg has succeeded, so a file found under its final
 * name counts as complete and is not made again.
 */
#include "BenchMedia.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

namespace BenchMedia {

namespace {

QTextStream out(stdout);

bool runFfmpeg(const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(Tools::ffmpeg(), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args);
    // -1 waits without a time limit; a program that cannot start makes the wait fail, so it counts
    // as a failure too.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool ensureInterview(const QString& folder, QString& camera, QString& recorder, int minutes)
{
    QDir().mkpath(folder);
    const QString stem = minutes == 60 ? QStringLiteral("/interview") : QStringLiteral("/interview%1").arg(minutes);
    camera = folder + stem + QStringLiteral("_cam.mov");
    recorder = folder + stem + QStringLiteral("_recorder.wav");
    // Half the interview in seconds: 60 minutes give 1800, thirty minutes a file.
    const QString seconds = QString::number(minutes * 30);
    if (!QFileInfo::exists(camera)) {
        out << "generating " << camera << " (once)..." << Qt::endl;
        // The extension stays last because ffmpeg picks the container from it; -y overwrites a
        // partial left by a stopped run.
        const QString partial = camera + QStringLiteral(".part.mov");
        if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=220:sample_rate=48000", "-t", seconds, "-ac", "2", "-c:v", "mpeg4", "-q:v", "10",
                        "-c:a", "aac", "-b:a", "128k", "-timecode", "10:00:00:00", partial})
            || !QFile::rename(partial, camera))
            return false;
    }
    if (!QFileInfo::exists(recorder)) {
        out << "generating " << recorder << " (once)..." << Qt::endl;
        const QString partial = recorder + QStringLiteral(".part.wav");
        if (!runFfmpeg({"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:amplitude=0.1:color=pink", "-t", seconds, "-ac",
                        "2", "-acodec", "pcm_s16le", partial})
            || !QFile::rename(partial, recorder))
            return false;
    }
    return true;
}

} // namespace BenchMedia
