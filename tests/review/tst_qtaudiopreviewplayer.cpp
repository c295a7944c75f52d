// The preview's real player: its media part comes from a module loaded on first use.
#include "MediaFixtures.h"
#include "TestMain.h"

#include "review/QtAudioPreviewPlayer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

class TestQtAudioPreviewPlayer : public QObject {
    Q_OBJECT

private slots:
    void readsLengthsThroughTheLoadedModule()
    {
        QTemporaryDir dir;
        const auto tone = MediaFixtures::tone(dir.path(), 3, -12);
        if (!tone)
            QFAIL(qPrintable(tone.error));
        QFile text(dir.filePath(QStringLiteral("notes.wav")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not audio at all\n");
        text.close();

        QtAudioPreviewPlayer player;
        const std::optional<double> length = player.fileDuration(tone.path);
        QVERIFY2(length.has_value(), "the module did not read the tone's length");
        QVERIFY2(std::abs(*length - 3.0) < 0.1, qPrintable(QString::number(*length)));
        QCOMPARE(player.fileDuration(dir.filePath(QStringLiteral("missing.wav"))), std::nullopt);
        QCOMPARE(player.fileDuration(text.fileName()), std::nullopt);
    }

    void opensFilesAndKeepsASeekUntilLoaded()
    {
        QTemporaryDir dir;
        const auto tone = MediaFixtures::tone(dir.path(), 3, -12);
        if (!tone)
            QFAIL(qPrintable(tone.error));

        QtAudioPreviewPlayer player;
        QVERIFY(!player.open(dir.filePath(QStringLiteral("missing.wav"))));
        QVERIFY(player.open(tone.path));
        player.setCurrentTime(1.5);
        QCOMPARE(player.currentTime(), 1.5);
        player.stop();
    }
};

ORELO_TEST_MAIN(TestQtAudioPreviewPlayer)
#include "tst_qtaudiopreviewplayer.moc"
