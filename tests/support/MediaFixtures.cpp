/*
 * Builds small audio and movie files for tests by composing command lines and running ffmpeg, with
 * espeak-ng supplying the voice for speech. A fixture function works out its output path and lavfi
 * sources, then hands the argument list to ffmpeg(), which makes the folder, runs the tool through
 * runTool() and lets made() decide whether a usable file came out. Failures travel back as text in
 * the result instead of being thrown, and functions that need several steps stop at the first one
 * that fails. No state is kept between calls: files on disk are the sole link between steps, so
 * two calls with the same folder and name write the same file. Argument order matters throughout,
 * because ffmpeg applies an option to the next input or output named after it and -map refers to
 * inputs by position.
 */
#include "MediaFixtures.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cmath>

namespace MediaFixtures {

namespace {

// Fixtures are made before the code under test runs, so a blocking wait is fine here.
QString runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    // Returns an empty string on success and a readable reason otherwise; made() and speech() rely
    // on empty meaning success.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return program + QStringLiteral(" could not be started: ") + process.errorString();
    if (!input.isEmpty())
        process.write(input);
    // Tells the child that its input has ended once the pending bytes are written. espeak-ng with
    // --stdin reads up to end of input, so without this it would wait until the timeout below.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        // The second wait lets the killed child be collected before the QProcess is destroyed,
        // which must not happen while it still runs.
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" did not finish");
    }
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    // The message keeps the last 400 characters of standard error, where a tool's final complaint
    // stands.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed (") + QString::number(process.exitCode()) +
               QStringLiteral("): ") +
               QString::fromLocal8Bit(process.readAllStandardError()).right(400).trimmed();
    return {};
}

Made made(const QString& output, const QString& error)
{
    // The tool's error is looked at before the disk: a failed run may leave a partial file, or one
    // from an earlier call, and neither may pass as the result.
    if (!error.isEmpty())
        return {QString(), error};
    // An exit code of 0 alone is not enough; a missing or zero-byte file also counts as failure,
    // so a non-empty path means there is something to read.
    if (!QFileInfo(output).isFile() || QFileInfo(output).size() == 0)
        return {QString(), output + QStringLiteral(" was not written")};
    return {output, QString()};
}

QString number(double v)
{
    return Numbers::shortest(v);
}

QString amplitude(double peakDb)
{
    // Converts a peak level in dBFS to the linear factor of a sine, where 0 dB is full scale: -20
    // gives 10^(-20/20) = 0.1, -6 about 0.501 and -12 about 0.251. A level above 0 gives a factor
    // over 1, which clips in the 16-bit files.
    return Numbers::fixed(std::pow(10.0, peakDb / 20.0), 6);
}

// A camera's picture and sound, ffmpeg's first two inputs: testsrc at `rate`, a -12 dBFS tone.
QStringList cameraInputs(const QString& rate, const QString& length)
{
    // The picture is input 0 and the tone input 1; the callers' -map arguments depend on that
    // order, and cameraWithCover() counts on its picture becoming input 2. Both sources carry
    // their own duration, so callers need no -t.
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=160x120:rate=%1:duration=%2").arg(rate, length), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*440*t):sample_rate=48000:duration=%2").arg(amplitude(-12), length)};
}

} // namespace

// `arguments` must already contain `output`; the second parameter serves to make the folder and to
// check the result, and is not added to the command line.
Made ffmpeg(const QStringList& arguments, const QString& output)
{
    // ffmpeg does not create missing parent folders itself.
    QDir().mkpath(QFileInfo(output).absolutePath());
    // With -y an existing file is replaced without a question, and -nostdin stops ffmpeg from
    // taking standard input as interactive commands. Limiting the log to errors keeps the tail
    // that runTool() reports free of progress lines.
    QStringList args{QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
                     QStringLiteral("error")};
    args += arguments;
    return made(output, runTool(Tools::ffmpeg(), args));
}

Made ffmpeg(const QStringList& arguments)
{
    // last() must not be called on an empty list, so that case becomes an ordinary error.
    if (arguments.isEmpty())
        return {QString(), QStringLiteral("ffmpeg: no file to make")};
    return ffmpeg(arguments, arguments.last());
}

Made speech(const QString& folder, const QString& text, int sampleRate, const QString& name)
{
    const QString output = QDir(folder).filePath(name);
    // espeak-ng picks its own sample rate, so its WAV goes to a side file named after the output,
    // and ffmpeg then converts that to the requested rate.
    const QString raw = output + QStringLiteral(".espeak.wav");
    // espeak-ng runs before ffmpeg() gets its chance to create the folder, so it has to exist here
    // already.
    QDir().mkpath(folder);
    // The text goes through standard input, so no word of it is read as an option.
    const QString error = runTool(QStringLiteral("espeak-ng"),
                                  {QStringLiteral("--stdin"), QStringLiteral("-v"), QStringLiteral("en-us"),
                                   QStringLiteral("-s"), QStringLiteral("160"), QStringLiteral("-w"), raw},
                                  text.toUtf8());
    if (!error.isEmpty())
        return {QString(), error};
    Made out =
        ffmpeg({QStringLiteral("-i"), raw, QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                QString::number(sampleRate), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), output},
               output);
    // Removed whether or not the conversion worked, so the intermediate WAV does not stay beside
    // the fixture.
    QFile::remove(raw);
    return out;
}

Made tone(const QString& folder, double seconds, double peakDb, const QString& name, int frequency,
          int sampleRate, int channels)
{
    const QString output = QDir(folder).filePath(name);
    // One expression gives one channel; -ac below derives the requested number of channels from
    // it. For 3 s at -20 dBFS with the defaults, the source is 0.1*sin(2*PI*440*t) at 48000 Hz.
    const QString source = QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*%2*t):sample_rate=%3:duration=%4")
                               .arg(amplitude(peakDb))
                               .arg(frequency)
                               .arg(sampleRate)
                               .arg(number(seconds));
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                   QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-c:a"),
                   QStringLiteral("pcm_s16le"), output},
                  output);
}

Made stereoLeftLouder(const QString& folder, double seconds, const QString& name)
{
    const QString output = QDir(folder).filePath(name);
    // The bar separates one expression per channel, left first. The factors are about 0.501 and
    // 0.050, so the left is ten times the right, or 20 dB louder. There is no -ac, which could
    // remix the channels.
    const QString source =
        QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*440*t)|%2*sin(2*PI*440*t):channel_layout=stereo:"
                       "sample_rate=48000:duration=%3")
            .arg(amplitude(-6), amplitude(-26), number(seconds));
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                   QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), output},
                  output);
}

Made silence(const QString& folder, double seconds, const QString& name, int sampleRate)
{
    const QString output = QDir(folder).filePath(name);
    // anullsrc never ends by itself, so -t sets the length; it stands after the input and thus
    // limits the output.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("anullsrc=channel_layout=mono:sample_rate=%1").arg(sampleRate),
                   QStringLiteral("-t"), number(seconds), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                   output},
                  output);
}

Made shortFile(const QString& folder, const QString& name)
{
    return tone(folder, 3, -20, name);
}

Made mp3Mono(const QString& folder, double seconds, const QString& name)
{
    const QString output = QDir(folder).filePath(name);
    const QString source = QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*440*t):sample_rate=44100:duration=%2")
                               .arg(amplitude(-12), number(seconds));
    // Needs an ffmpeg built with libmp3lame; without that encoder the call returns ffmpeg's error.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                   QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                   QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k"), output},
                  output);
}

Made video(const QString& folder, double seconds, const QString& startTimecode, int fps, const QString& name,
           const QString& audioSource)
{
    const QString output = QDir(folder).filePath(name);
    const QString length = number(seconds);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=160x120:rate=%1:duration=%2").arg(fps).arg(length)};
    // Either branch adds exactly one input, so the sound is input 1 in both cases and the mapping
    // below stays the same. An `audioSource` that cannot be opened makes ffmpeg fail, and its
    // message is returned.
    if (audioSource.isEmpty()) {
        args += {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*440*t):sample_rate=48000:duration=%2")
                     .arg(amplitude(-12), length)};
    } else {
        args += {QStringLiteral("-i"), audioSource};
    }
    // apad + -t: the audio runs exactly as long as the picture.
    args += {QStringLiteral("-map"), QStringLiteral("0:v"),   QStringLiteral("-map"), QStringLiteral("1:a"),
             QStringLiteral("-af"),  QStringLiteral("apad"),  QStringLiteral("-t"),   length,
             QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("8"),
             QStringLiteral("-c:a"), QStringLiteral("aac"),   QStringLiteral("-b:a"), QStringLiteral("96k"),
             QStringLiteral("-ar"),  QStringLiteral("48000"), QStringLiteral("-ac"),  QStringLiteral("2")};
    if (!startTimecode.isEmpty())
        args += {QStringLiteral("-timecode"), startTimecode};
    // The output comes last, since options placed after it would not apply to it.
    args += output;
    return ffmpeg(args, output);
}

Made lateSoundCamera(const QString& folder, const QString& name)
{
    // -itsoffset shifts the input that follows it, so it must stand between the picture and the
    // sine. The sound then runs from 0.4 s to 5.4 s, ending 0.6 s before the 6 s picture.
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-itsoffset", "0.4", "-f", "lavfi",
                   "-i", "sine=frequency=440:sample_rate=48000:duration=5", "-map", "0:v", "-map", "1:a", "-c:v",
                   "mpeg4", "-c:a", "pcm_s16le", "-timecode", "09:00:00:00", QDir(folder).filePath(name)});
}

Made cameraWithSoundStreams(const QString& folder, double seconds, const QStringList& sounds, const QString& name,
                            const QList<double>& starts)
{
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("testsrc=size=160x120:rate=25")};
    for (qsizetype k = 0; k < sounds.size(); ++k) {
        // `starts` may be shorter than `sounds`; sounds without an entry begin at 0. With {0, 1.5}
        // only the second input gets an offset, as -itsoffset counts for the next input alone.
        if (k < starts.size() && starts.at(k) != 0)
            arguments << QStringLiteral("-itsoffset") << number(starts.at(k));
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << sounds.at(k);
    }
    // Placed after the last input, -t limits the whole output, which ends the open-ended testsrc
    // and any endless sound. The limit is on the file's clock: a sound starting at 1.5 s in a 10 s
    // file has at most 8.5 s left.
    arguments << QStringLiteral("-t") << number(seconds) << QStringLiteral("-map") << QStringLiteral("0:v");
    // Counts from 1 because input 0 is the picture: sounds[0] is input 1. One -map per sound keeps
    // them as separate streams, and the single -ac 1 below applies to each of them.
    for (qsizetype k = 1; k <= sounds.size(); ++k)
        arguments << QStringLiteral("-map") << QString::number(k) + QStringLiteral(":a");
    const QString output = QDir(folder).filePath(name);
    arguments << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le")
              << QStringLiteral("-ac") << QStringLiteral("1") << output;
    return ffmpeg(arguments, output);
}

Made cameraWithStereoSound(const QString& folder, double seconds, const QString& sound, const QString& name)
{
    const QString output = QDir(folder).filePath(name);
    // Neither the picture nor, possibly, `sound` has an end of its own, so -t is what stops the
    // run. Both channels stay in one stream through -ac 2.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=25"),
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), sound, QStringLiteral("-t"), number(seconds),
                   QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
                   QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                   QStringLiteral("-ac"), QStringLiteral("2"), output},
                  output);
}

QString soundOf(const QString& file)
{
    // The path goes into the filter text unescaped, where characters such as ':' and ',' would be
    // read as syntax. apad makes the source endless, so whoever uses it must set a length, as the
    // camera functions do with -t.
    return QStringLiteral("amovie=") + file + QStringLiteral(",aresample=48000,apad");
}

LateSoundPair lateSoundCameraAndTalk(const QString& folder)
{
    // Paths are filled in only once both files exist, so a caller never gets a camera without its
    // talk file. A failed camera skips making the tone.
    const Made camera = lateSoundCamera(folder);
    if (!camera)
        return {{}, camera.error};
    const Made talk = tone(folder, 12, -12, QStringLiteral("talk.wav"));
    if (!talk)
        return {{}, talk.error};
    return {{camera.path, talk.path}, {}};
}

Made camera(const QString& folder, double seconds, const QString& startTimecode, const QString& rate,
           const QString& name)
{
    const QString output = QDir(folder).filePath(name);
    const QString length = number(seconds);
    // `rate` is passed on as text, so a fraction such as 30000/1001 reaches ffmpeg exactly, which
    // the whole-number `fps` of video() cannot express.
    QStringList args = cameraInputs(rate, length) + QStringList{
                     QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
                     QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("8"),
                     QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("96k"),
                     QStringLiteral("-ac"), QStringLiteral("2")};
    if (!startTimecode.isEmpty())
        args += {QStringLiteral("-timecode"), startTimecode};
    args += output;
    return ffmpeg(args, output);
}

Made broadcastWav(const QString& folder, double seconds, double startSeconds, const QString& name, int sampleRate)
{
    const QString output = QDir(folder).filePath(name);
    const QString source = QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*440*t):sample_rate=%2:duration=%3")
                               .arg(amplitude(-12), QString::number(sampleRate), number(seconds));
    // The WAV muxer leaves out the bext chunk unless -write_bext is set, and the time reference
    // would be lost with it. The value is a sample count: 36000 s (10:00:00) at 48000 Hz is
    // 1728000000. Late times of day pass the signed 32-bit limit, hence the 64-bit rounding.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                   QStringLiteral("-c:a"), QStringLiteral("pcm_s24le"), QStringLiteral("-write_bext"), QStringLiteral("1"),
                   QStringLiteral("-metadata"),
                   QStringLiteral("time_reference=%1").arg(Numbers::roundToInt64(startSeconds * sampleRate)), output},
                  output);
}

Made cameraLabelled(const QString& folder, double seconds, const QString& label, const QString& rate,
                    const QString& name)
{
    // Unlike camera(), this gives the label as a metadata tag and not through -timecode, so the
    // text itself is stored beside the track ffmpeg derives from it.
    const QString output = QDir(folder).filePath(name);
    const QString length = number(seconds);
    // Metadata tags as QuickTime's key list keeps them: the text stays as written.
    return ffmpeg(cameraInputs(rate, length) + QStringList{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
                   QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("8"),
                   QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2"),
                   QStringLiteral("-movflags"), QStringLiteral("use_metadata_tags"), QStringLiteral("-metadata"),
                   QStringLiteral("timecode=") + label, output},
                  output);
}

Made cameraWithCover(const QString& folder, double seconds, const QString& startTimecode, const QString& rate,
                     const QString& name)
{
    // Named after the movie, so fixtures with different names in one folder do not share a cover.
    // The PNG stays in the folder afterwards.
    const QString cover = QDir(folder).filePath(name + QStringLiteral(".cover.png"));
    if (Made picture = ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc=size=64x64:rate=1"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                               cover},
                              cover);
        !picture)
        return picture;
    const QString output = QDir(folder).filePath(name);
    const QString length = number(seconds);
    // The cover is input 2 but is mapped second, which makes it output video stream 1; -c:v:1 and
    // -disposition:v:1 address it by that number, so reordering the maps would mark the wrong
    // stream. `startTimecode` is passed on unconditionally and must hold a timecode, whereas
    // camera() accepts an empty one.
    return ffmpeg(cameraInputs(rate, length) + QStringList{QStringLiteral("-i"), cover, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                   QStringLiteral("2:v"), QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-c:v:0"),
                   QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("8"), QStringLiteral("-c:v:1"),
                   QStringLiteral("png"), QStringLiteral("-disposition:v:1"), QStringLiteral("attached_pic"),
                   QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2"),
                   QStringLiteral("-timecode"), startTimecode, output},
                  output);
}

Made phone(const QString& folder, double seconds, const QString& name)
{
    const QString output = QDir(folder).filePath(name);
    const QString length = number(seconds);
    // setpts puts frame N at N/29.5 s, so frame 59 falls at 2 s. In a 1/600 s time base a frame
    // lasts 600/29.5, about 20.34 ticks, so the steps alternate between 20 and 21 and the rate
    // varies. Spreading 30 fps frames this way lengthens the picture, 120 frames taking about 4.07
    // s, and -t cuts it back to the requested length.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc=size=160x120:rate=30:duration=%1").arg(length), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*440*t):sample_rate=48000:duration=%2")
                       .arg(amplitude(-12), length),
                   QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
                   QStringLiteral("-vf"), QStringLiteral("setpts=N/(29.5*TB)"), QStringLiteral("-r"),
                   QStringLiteral("29.5"), QStringLiteral("-t"), length, QStringLiteral("-c:v"),
                   QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("8"),
                   QStringLiteral("-video_track_timescale"), QStringLiteral("600"), QStringLiteral("-c:a"),
                   QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2"), output},
                  output);
}

} // namespace MediaFixtures
