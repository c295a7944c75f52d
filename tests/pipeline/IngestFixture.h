#pragma once

// What the ingest tests share: the media every road reads (made by ffmpeg once a program), readers
// and writers of plain WAV files, the run's log lines, and ffmpeg that decodes long files in pieces.

#include "pipeline/LocalPipeline.h"
#include "platform/Paths.h"

#include "StandInPrograms.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The 16-bit samples of a WAV file (its "data" chunk).
QList<qint16> wavSamples(const QString& path);

// A 16 kHz mono 16-bit WAV written directly, without starting ffmpeg.
bool writeWav(const QString& path, const QList<qint16>& samples);

QList<qint16> tone(double seconds);

QStringList lineTexts(const LocalPipeline& pipeline);

// Files of 45 s decoded in three pieces of 15 s, and ffmpeg as itself with every run's arguments
// written down.
struct PiecedFfmpeg {
    PiecedFfmpeg();
    ~PiecedFfmpeg();
    PiecedFfmpeg(const PiecedFfmpeg&) = delete;
    PiecedFfmpeg& operator=(const PiecedFfmpeg&) = delete;
    [[nodiscard]] QStringList runs() const;

    const QString real = Tools::ffmpeg(); // before the stand-in comes first on PATH
    StandInPrograms tools;
    const QString log = QStringLiteral("runs.txt");
    bool ready = false;
};

// The ingest tests' base: the media of every road, made once in a folder of the program's own.
class IngestFixture : public QObject {
    Q_OBJECT

protected:
    QTemporaryDir m_media;
    QString path(const QString& name) const { return m_media.filePath(name); }

private slots:
    void initTestCase();
};
