// The preview's real player: its media part comes from a module loaded on first use. This process
// has no sound output, as on a machine without a sound server.
#include "CoroTest.h"
#include "MediaFixtures.h"
#include "TestMain.h"

#include "review/QtAudioPreviewPlayer.h"
#include "review/ReviewViewModel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

class TestQtAudioPreviewPlayer : public QObject {
    Q_OBJECT

    QTemporaryDir m_noServer;

private slots:
    void initTestCase()
    {
        // Wherever the tests run, this process has no sound output: the sound server's address
        // points where none listens, before the module loads the media libraries.
        QVERIFY(m_noServer.isValid());
        qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + m_noServer.filePath(QStringLiteral("none"))));
    }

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
        const auto length = CoroTest::await(player.fileDuration(tone.path));
        QVERIFY(length);
        QVERIFY2(length->has_value(), "the module did not read the tone's length");
        QVERIFY2(std::abs(**length - 3.0) < 0.1, qPrintable(QString::number(**length)));
        for (const QString& unreadable : {dir.filePath(QStringLiteral("missing.wav")), text.fileName()}) {
            const auto none = CoroTest::await(player.fileDuration(unreadable));
            QVERIFY2(none, qPrintable(unreadable));
            QCOMPARE(*none, std::nullopt);
        }
    }

    // Qt's media backend plays into a null device when there is no sound output and crashes in its
    // render thread: the player must refuse instead, so the page ends the preview.
    void opensNothingWithoutASoundOutput()
    {
        QTemporaryDir dir;
        const auto tone = MediaFixtures::tone(dir.path(), 3, -12);
        if (!tone)
            QFAIL(qPrintable(tone.error));

        QtAudioPreviewPlayer player;
        QVERIFY(!player.open(dir.filePath(QStringLiteral("missing.wav"))));
        QVERIFY2(!player.open(tone.path), "a file opened for playing with no sound output");
        // What the page never does after a failed open must stay harmless too; the seek is kept.
        player.setCurrentTime(1.5);
        player.play();
        QCOMPARE(player.currentTime(), 1.5);
        player.stop();
    }

    void aSegmentPreviewEndsAtOnceWithoutASoundOutput()
    {
        QTemporaryDir dir;
        const auto tone = MediaFixtures::tone(dir.path(), 8, -12);
        if (!tone)
            QFAIL(qPrintable(tone.error));

        ReviewViewModel review; // with its own, real player
        review.setInitialSegments({StorySegment{20, 1.0, 6.0, QString(), QStringLiteral("a tone"), QString(), {}}});
        review.setMediaPaths({tone.path});
        review.appear();
        review.togglePlay(20);
        // Started, the preview would run for five seconds (and crash on the way).
        QTRY_VERIFY_WITH_TIMEOUT(!review.playingSegment(), 10000);
        QVERIFY(!review.isPreviewRunning());
        QCOMPARE(review.currentPlaybackTime(), 0.0);
        review.disappear();
    }
};

ORELO_TEST_MAIN(TestQtAudioPreviewPlayer)
#include "tst_qtaudiopreviewplayer.moc"
