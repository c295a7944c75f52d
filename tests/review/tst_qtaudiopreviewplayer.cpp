// The preview's real player: its media part comes from a module loaded on first use. This process
// has no sound output, as on a machine without a sound server.
#include "CoroTest.h"
#include "EndsWithTest.h"
#include "MediaFixtures.h"
#include "TestMain.h"

#include "review/QtAudioPreviewPlayer.h"
#include "review/ReviewViewModel.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// A backend that answers a length request as it is told: at once, before requestDuration()
// returns; later from the event loop; or never (it keeps the request until it is destroyed).
class AnsweringBackend : public AudioPreviewBackend {
public:
    enum class When { atOnce, later, never };
    AnsweringBackend(When when, qint64 milliseconds)
        : m_when(when)
        , m_milliseconds(milliseconds)
    {
    }
    bool open(const QString&, int) override { return false; }
    [[nodiscard]] QString openProblem() const override { return {}; }
    void setPosition(qint64) override {}
    void play() override {}
    void stop() override {}
    [[nodiscard]] qint64 position() const override { return 0; }
    void requestDuration(const QString&, std::function<void(qint64)> done) override
    {
        switch (m_when) {
        case When::atOnce:
            done(m_milliseconds);
            break;
        case When::later:
            QTimer::singleShot(0, &m_owner, [done = std::move(done), ms = m_milliseconds] { done(ms); });
            break;
        case When::never:
            m_kept = std::move(done);
            break;
        }
    }

private:
    When m_when;
    qint64 m_milliseconds;
    QObject m_owner;
    std::function<void(qint64)> m_kept;
};

} // namespace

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

    // However the backend answers a length request, the request ends: with the length, with none
    // for an unreadable one, and with none when the player goes before its backend answered.
    void lengthRequestEndsHoweverTheBackendAnswers_data()
    {
        QTest::addColumn<AnsweringBackend::When>("when");
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<bool>("playerGoes");
        QTest::addColumn<std::optional<double>>("expected");
        using When = AnsweringBackend::When;
        QTest::addRow("at once") << When::atOnce << qint64(2500) << false << std::optional<double>(2.5);
        QTest::addRow("at once, unreadable") << When::atOnce << qint64(0) << false << std::optional<double>();
        QTest::addRow("later") << When::later << qint64(4000) << false << std::optional<double>(4.0);
        QTest::addRow("never, the player goes") << When::never << qint64(1000) << true << std::optional<double>();
    }
    void lengthRequestEndsHoweverTheBackendAnswers()
    {
        QFETCH(AnsweringBackend::When, when);
        QFETCH(qint64, milliseconds);
        QFETCH(bool, playerGoes);
        QFETCH(std::optional<double>, expected);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("take.wav")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        auto player = std::make_unique<QtAudioPreviewPlayer>(std::make_unique<AnsweringBackend>(when, milliseconds));
        QCoro::Task<std::optional<double>> length = player->fileDuration(file.fileName());
        if (playerGoes)
            player.reset();
        const auto answered = CoroTest::await(std::move(length));
        QVERIFY2(answered, "the length request never ended");
        QCOMPARE(*answered, expected);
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
        QVERIFY(!player.open(dir.filePath(QStringLiteral("missing.wav")), 0));
        QVERIFY2(player.openProblem().startsWith(QLatin1String("The file of this moment cannot be read")),
                 qPrintable(player.openProblem()));
        QVERIFY2(!player.open(tone.path, 0), "a file opened for playing with no sound output");
        QVERIFY2(player.openProblem().startsWith(QLatin1String("No sound output")), qPrintable(player.openProblem()));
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
        // The page says why nothing plays.
        QVERIFY2(review.previewProblem().startsWith(QLatin1String("No sound output")), qPrintable(review.previewProblem()));
        QCOMPARE(review.currentPlaybackTime(), 0.0);
        review.disappear();
    }

    // Runs last: the earlier previews found no sound server. One started now, where the address
    // points, is used from the next preview on, and the preview plays into it.
    void aSoundServerStartedLaterIsUsed()
    {
        QTemporaryDir dir;
        const auto tone = MediaFixtures::tone(dir.path(), 4, -12);
        if (!tone)
            QFAIL(qPrintable(tone.error));
        QtAudioPreviewPlayer player;
        QVERIFY(!player.open(tone.path, 0));

        const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        QVERIFY2(!pulseaudio.isEmpty(), "pulseaudio is not installed (scripts/install-deps.sh installs it)");
        const QString socket = m_noServer.filePath(QStringLiteral("none"));
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        EndsWithTest::dieWithParent(server);
        server.start(pulseaudio, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                  QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                                  QStringLiteral("--log-level=error"),
                                  QStringLiteral("-L"),
                                  QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                                  QStringLiteral("-L"), QStringLiteral("module-null-sink")});
        QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);

        QTRY_VERIFY_WITH_TIMEOUT(player.open(tone.path, 0), 10000);
        player.setCurrentTime(1.0);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.currentTime() > 1.3, 10000);
        player.stop();
        // The same file again, as a second preview of one recording opens it.
        QVERIFY(player.open(tone.path, 0));
        player.setCurrentTime(2.0);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.currentTime() > 2.3, 10000);
        player.stop();
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished();
        }
    }
};

ORELO_TEST_MAIN(TestQtAudioPreviewPlayer)
#include "tst_qtaudiopreviewplayer.moc"
