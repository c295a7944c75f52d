// The application's own service clients against the real service: the account manager signing
// in through the page's form, the user record, the update check and package install, and a
// cloud job on generated speech with loopback stand-ins for the transcription and Messages
// endpoints.

#include "CoroTest.h"
#include "FakeHttpServer.h"
#include "HttpClient.h"
#include "MediaFixtures.h"
#include "ServiceAccounts.h"
#include "ServiceProcess.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "ServiceTestSupport.h"
#include "UnprivilegedRunner.h"

#include "service/APIClient.h"
#include "service/AuthManager.h"
#include "service/CloudProcessor.h"
#include "service/Constants.h"
#include "service/UpdateManager.h"

#include <QDir>
#include <QUrlQuery>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace ServiceAccounts;
using namespace std::chrono_literals;

namespace {

const QString kTranscriptions = QStringLiteral("/v1/audio/transcriptions");
const QString kMessages = QStringLiteral("/v1/messages");
const QByteArray kOpenAIKey = "sk-test-openai-0123456789abcdefghijklmnopqrstuvwxyz";
const QByteArray kAnthropicKey = "sk-ant-test-0123456789abcdefghijklmnopqrstuvwxyz";

double durationOf(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "quiet", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(60000);
    return ffprobe.readAllStandardOutput().trimmed().toDouble();
}

FakeHttpServer::Response messagesAnswer(const QJsonObject& story)
{
    const QString text = QStringLiteral("```json\n") + QString::fromUtf8(QJsonDocument(story).toJson()) + QStringLiteral("\n```");
    return FakeHttpServer::json(QJsonObject{
        {"id", "msg_1"},
        {"type", "message"},
        {"role", "assistant"},
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}},
        {"stop_reason", "end_turn"}});
}

} // namespace

class TestServiceClients : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeHttpServer m_models; // the transcription and Messages endpoints
    ServiceProcess m_service;
    QString m_speech;
    double m_speechSeconds = 0;

    [[nodiscard]] QJsonObject heard() const
    {
        return {{"text", QString::fromUtf8(MediaFixtures::kSpeechText)},
                {"language", "english"},
                {"segments", QJsonArray{QJsonObject{{"start", 0.0}, {"end", m_speechSeconds},
                                                    {"text", QString::fromUtf8(MediaFixtures::kSpeechText)}}}}};
    }

    [[nodiscard]] QJsonObject story() const
    {
        const QJsonObject moment{{"index", 0},
                                 {"startTime", 0.0},
                                 {"endTime", m_speechSeconds},
                                 {"sourceClip", "source"},
                                 {"transcript", QString::fromUtf8(MediaFixtures::kSpeechText)},
                                 {"translation", QString::fromUtf8(MediaFixtures::kSpeechText)},
                                 {"chapter", "The River"}};
        return {{"segments", QJsonArray{moment}},
                {"structure", QJsonObject{{"acts", QJsonArray{QJsonObject{{"name", "Morning"}, {"segments", QJsonArray{0}}}}},
                                          {"totalDuration", m_speechSeconds}}},
                {"subtitles", QJsonArray{}},
                {"estimatedDuration", m_speechSeconds}};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_models.isListening());
        const auto speech = MediaFixtures::speech(m_dir.path(), QString::fromUtf8(MediaFixtures::kSpeechText), 16000,
                                                  QStringLiteral("river interview.wav"));
        QVERIFY2(speech, qPrintable(speech.error));
        m_speech = speech.path;
        m_speechSeconds = durationOf(m_speech);
        QVERIFY(m_speechSeconds > 3);
        // The keys come from files, as an operator keeps them out of the process list.
        QVERIFY(TestFiles::tryWrite(m_dir.filePath("openai.key"), kOpenAIKey + '\n'));
        QVERIFY(TestFiles::tryWrite(m_dir.filePath("anthropic.key"), kAnthropicKey));
        START_SERVICE(m_service, {{"--plugin-version", "0.2.0", "--release-notes", "Faster sign-in", "--openai-key-file",
                                   m_dir.filePath("openai.key"), "--anthropic-key-file", m_dir.filePath("anthropic.key"),
                                   "--openai-url", m_models.baseUrl(), "--anthropic-url", m_models.baseUrl()},
                                  {}});
        qputenv("ORELO_SERVICE_URL", m_service.url().toUtf8());
    }

    void applicationWorksAgainstTheService()
    {
        // Browser sign-in: the manager opens the page, a person fills in its form, and the page
        // sends the browser to the callback address with a token.
        QList<QUrl> opened;
        const QString tokenFile = m_dir.filePath("home/.orelo/token.json");
        AuthManager auth(AuthManager::Options{tokenFile, [&opened](const QUrl& url) {
                                                  opened.append(url);
                                                  return true;
                                              },
                                              {}});
        auth.signIn();
        QCOMPARE(opened.size(), 1);
        const QString state = QUrlQuery(opened.first()).queryItemValue(QStringLiteral("state"));
        QCOMPARE(opened.first().toString(), Constants::API::authURL(state));
        HttpClient browser;
        const auto page = browser.get(opened.first().toString());
        QCOMPARE(page.status, 200);
        const auto created = submit(browser, m_service, "create", "editor@example.com", "correct horse battery",
                                    "River Editor");
        QVERIFY2(!created.token.isEmpty(), qPrintable(created.answer.text()));
        QVERIFY(auth.signInWithCallbackToken(created.token, state));
        QTRY_VERIFY_WITH_TIMEOUT(auth.isSignedIn(), 30000);
        QCOMPARE(auth.userName(), QStringLiteral("River Editor"));
        QCOMPARE(auth.userEmail(), QStringLiteral("editor@example.com"));
        QCOMPARE(auth.credits(), 10);
        QCOMPARE(auth.plan(), QStringLiteral("Free"));
        QVERIFY(TestFiles::read(tokenFile).contains(created.token.toUtf8()));

        const auto me = CoroTest::await(APIClient::getMe(created.token));
        QVERIFY(me);
        QCOMPARE(me->email, QStringLiteral("editor@example.com"));

        // The update check finds the service's newer plugin; its package installs.
        const QString pluginPath = m_dir.filePath("Workflow Integration Plugins/com.tessary.orelo");
        QVERIFY(TestFiles::tryWrite(pluginPath + "/version.json", R"({"version":"0.1.0-beta"})"));
        QVERIFY(TestFiles::tryWrite(pluginPath + "/old.txt", "old"));
        QDir().mkpath(m_dir.filePath("tmp"));
        auto runner = std::make_shared<UnprivilegedRunner>();
        UpdateManager updates(UpdateManager::Options{pluginPath, m_dir.filePath("tmp"), runner});
        QVERIFY(CoroTest::await(updates.checkForUpdates()));
        QCOMPARE(ServiceTest::text(updates.errorMessage()), QStringLiteral("<absent>"));
        QCOMPARE(ServiceTest::text(updates.latestVersion()), QStringLiteral("0.2.0"));
        QCOMPARE(ServiceTest::text(updates.releaseNotes()), QStringLiteral("Faster sign-in"));
        QVERIFY(updates.updateAvailable());
        QVERIFY(CoroTest::await(updates.downloadAndInstall()));
        QCOMPARE(ServiceTest::text(updates.errorMessage()), QStringLiteral("<absent>"));
        QCOMPARE(ServiceTest::text(updates.statusMessage()),
                 QStringLiteral("Update installed! Restart DaVinci Resolve to apply changes."));
        QCOMPARE(QJsonDocument::fromJson(TestFiles::read(pluginPath + "/version.json")).object().value("version").toString(),
                 QStringLiteral("0.2.0"));
        QVERIFY(!QFile::exists(pluginPath + "/old.txt"));
        QCOMPARE(runner->calls.size(), 1);

        // A cloud job on generated speech runs the transcription and story stages for real.
        m_models.respond("POST", kTranscriptions, FakeHttpServer::json(heard()));
        m_models.respond("POST", kMessages, messagesAnswer(story()));
        CloudProcessor cloud(CloudProcessor::Options{200ms});
        QList<ProcessingStep> steps;
        connect(&cloud, &CloudProcessor::currentStepChanged, this, [&] { steps.append(cloud.currentStep()); });
        const auto results = CoroTest::await(cloud.processAudio(QUrl::fromLocalFile(m_speech), created.token,
                                                                MiningMode::storyMine),
                                             120s);
        QVERIFY(results);
        QCOMPARE(cloud.currentStep(), ProcessingStep::complete);
        QCOMPARE(cloud.progress(), 1.0);
        QVERIFY(steps.contains(ProcessingStep::analyzing) || steps.contains(ProcessingStep::transcribing));
        QCOMPARE(results->segments.size(), 1);
        QCOMPARE(results->segments.first().transcript, QString::fromUtf8(MediaFixtures::kSpeechText));
        QCOMPARE(results->segments.first().sourceClip, QStringLiteral("river interview.wav"));
        QCOMPARE(results->structure.acts.size(), 1);
        QVERIFY(cloud.results().has_value());

        const auto transcriptions = m_models.requestsTo("POST", kTranscriptions);
        QCOMPARE(transcriptions.size(), 1);
        QCOMPARE(transcriptions.first().header("Authorization"), "Bearer " + kOpenAIKey);
        const auto messages = m_models.requestsTo("POST", kMessages);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().header("x-api-key"), kAnthropicKey);
        QVERIFY(messages.first().body.contains("The river was quiet that morning."));

        // The job cost one credit.
        QVERIFY(CoroTest::await(auth.refreshUser()));
        QCOMPARE(auth.credits(), 9);
        // Nothing of it stays in the service's work folder: not the audio, its probe or transcript.
        const auto workFiles = [this] {
            QStringList found;
            QDirIterator it(m_service.dataDir() + "/work", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                found.append(it.next());
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(workFiles(), QStringList(), 10000);

        // A job whose transcription fails ends in "error" and gives its credit back.
        m_models.respond("POST", kTranscriptions, FakeHttpServer::text("{\"error\":\"bad audio\"}", 400));
        const QString failure = ServiceTest::failureText(
            cloud.processAudio(QUrl::fromLocalFile(m_speech), created.token, MiningMode::fullMine));
        QCOMPARE(failure, QStringLiteral("Processing failed: Server reported error"));
        QVERIFY(CoroTest::await(auth.refreshUser()));
        QCOMPARE(auth.credits(), 9);
        // No audio is kept once its job has ended: neither the upload nor what was made of it.
        const auto audioFiles = [this] {
            QStringList found;
            QDirIterator it(m_service.dataDir(), {"*.wav", "*.mp3", "*.m4a"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                found.append(it.next());
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(audioFiles(), QStringList(), 10000);

        // Signing the application out everywhere from the billing page: the next refresh is
        // answered 401 and signs the manager out.
        const auto billing = browser.get(m_service.url("/billing"));
        QCOMPARE(billing.status, 200);
        QVERIFY(billing.body.contains(">9</span>"));
        const auto revoked = browser.postForm(m_service.url("/billing/revoke-tokens"),
                                              {{"csrf", HttpClient::hiddenField(billing.body, "csrf")}},
                                              {{"Origin", m_service.url().toLatin1()}});
        QCOMPARE(revoked.status, 200);
        QVERIFY(CoroTest::await(auth.refreshUser()));
        QCOMPARE(auth.isSignedIn(), false);
        QCOMPARE(auth.plan(), QStringLiteral("Free"));
        QVERIFY(!QFile::exists(tokenFile));
        QCOMPARE(ServiceTest::failureText(APIClient::getMe(created.token)),
                 QStringLiteral("Server error 401: Invalid or expired token"));
    }

    // The local service had to take another port at a start (another program held its own): the
    // program knows it again by what it says it is and stays signed in, saying why the address
    // changed. Another service on this machine is not taken for it.
    void aMovedLocalServiceKeepsTheSignIn()
    {
        const auto restore = qScopeGuard([this] { qputenv("ORELO_SERVICE_URL", m_service.url().toUtf8()); });
        const QString tokenFile = m_dir.filePath("mover/.orelo/token.json");
        const AuthManager::Options options{tokenFile, [](const QUrl&) { return true; }, {}};
        ServiceProcess local;
        START_SERVICE(local, {});
        qputenv("ORELO_SERVICE_URL", local.url().toUtf8());
        const QString usual = Constants::API::serviceOrigin();
        {
            AuthManager auth(options);
            HttpClient browser;
            const auto created = submit(browser, local, "create", "mover@example.com", "correct horse battery", "Mover");
            QVERIFY2(!created.token.isEmpty(), qPrintable(created.answer.text()));
            QVERIFY(CoroTest::await(auth.signInWithToken(created.token)));
            QVERIFY(auth.isSignedIn());
        }

        // The same service, data and database, with its port held by another program.
        const quint16 usualPort = static_cast<quint16>(QUrl(usual).port());
        local.stop();
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, usualPort));
        START_SERVICE(local, {});
        qputenv("ORELO_SERVICE_URL", local.url().toUtf8());
        const QString moved = Constants::API::serviceOrigin();
        QVERIFY(moved != usual);
        AuthManager again(options);
        QTRY_VERIFY_WITH_TIMEOUT(!again.isCheckingStoredSignIn(), 30000);
        QVERIFY2(again.isSignedIn(), qPrintable(again.signInReason()));
        QCOMPARE(again.userEmail(), QStringLiteral("mover@example.com"));
        QCOMPARE(again.signInReason(), QString());
        QVERIFY2(again.serviceNote().startsWith(QStringLiteral("The local service answers at ") + moved
                                                 + QStringLiteral(" now; it answered at ") + usual),
                 qPrintable(again.serviceNote()));
        QCOMPARE(TokenFile::listFromJson(TestFiles::read(tokenFile)).first().service, std::optional<QString>(moved));

        // Another service here: asked who it is, told nothing, and the user is asked to sign in.
        ServiceProcess stranger;
        START_SERVICE(stranger, {});
        qputenv("ORELO_SERVICE_URL", stranger.url().toUtf8());
        AuthManager elsewhere(options);
        QTRY_VERIFY_WITH_TIMEOUT(!elsewhere.isCheckingStoredSignIn(), 30000);
        QVERIFY(!elsewhere.isSignedIn());
        QVERIFY2(elsewhere.signInReason().startsWith(QStringLiteral("You are signed in to ") + moved),
                 qPrintable(elsewhere.signInReason()));
        QCOMPARE(elsewhere.serviceNote(), QString());
        QVERIFY(CoroTest::await(elsewhere.refreshUser()));
        QVERIFY(!elsewhere.isSignedIn());

        // Back on its usual port at the next start: still signed in, and the note says where it
        // answers without calling the usual port taken.
        local.stop();
        holder.close();
        START_SERVICE(local, {{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(usualPort)}, {}});
        qputenv("ORELO_SERVICE_URL", local.url().toUtf8());
        QCOMPARE(Constants::API::serviceOrigin(), usual);
        AuthManager back(options);
        QTRY_VERIFY_WITH_TIMEOUT(!back.isCheckingStoredSignIn(), 30000);
        QVERIFY2(back.isSignedIn(), qPrintable(back.signInReason()));
        QVERIFY2(back.serviceNote().startsWith(QStringLiteral("The local service answers at ") + usual
                                                + QStringLiteral(" now; it answered at ") + moved),
                 qPrintable(back.serviceNote()));
        QVERIFY2(!back.serviceNote().contains(QLatin1String("taken")), qPrintable(back.serviceNote()));
    }

    void cleanupTestCase()
    {
        qunsetenv("ORELO_SERVICE_URL");
        m_service.stop(); // fails the case on what the service's sanitizers reported
    }
};

ORELO_TEST_MAIN(TestServiceClients)
#include "tst_serviceclients.moc"
