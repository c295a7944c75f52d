// The road a new user walks, on a real X display (Xvfb) with the application's own start-up,
// control style and platform pieces: the browser's sign-in callback handed over by xdg-open
// through the installed desktop entry, the real file dialog choosing two interviews, a run
// against loopback speech and model services, a preview on a machine without an audio device,
// the build on the fake Resolve module, the exports, a recent mine opened and mined again, and an
// audit whose buried gold becomes a timeline. A picture of the screen is saved at every step.
//
// Only the window is ours here: what stands in for the outside world is the maker's service and
// the model services (loopback servers), Resolve (the fake module) and the browser (a desktop
// entry that writes down the page it was asked to open).

#include "FakeHttpServer.h"
#include "RoadWindow.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "WizardFixture.h"

#include "OreloManagerApp.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoro/QCoroQml>

#include <functional>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

namespace {

QString homeFile(const QString& name)
{
    return QDir::home().filePath(name);
}

using RoadWindow::findItem;
using RoadWindow::openFileDialog;

} // namespace

class DesktopRoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void road();
    void cleanupTestCase();

private:
    // ---- the window ----
    QQuickWindow* window() const;
    QQuickItem* find(const QString& name, QObject* root = nullptr) const;
    QQuickItem* page() const;
    bool waitFor(const std::function<bool()>& done, int timeoutMs);
    void settle(const QString& pageName);
    void scrollTo(QQuickItem* item);
    void click(QQuickItem* item, QPointF at = {-1, -1});
    void clickOnPage(const QString& name);
    void tapUntil(QQuickItem* item, const std::function<bool()>& done, const char* what, bool atCentre = false);
    void pause();
    QObject* flow() const;
    // What the page's build line says ("" when it shows none).
    QString statusLine() const;
    void shot(const QString& name);
    // Runs a program to its end; its exit code (-1 when it did not start or end).
    int runProgram(const QString& program, const QStringList& arguments, QString* output = nullptr);

    // ---- the road's steps ----
    void signInThroughTheBrowser();
    void chooseInterviewsInTheFileDialog();
    void typeInFileDialog(QFileDialog* dialog, const QString& folder, const QString& names);
    void runToReview();
    void previewWithoutAudioDevice();
    void buildAndExport();
    void reopenAndMineAgain();
    void auditAndAddMoments();

    WizardFixture m_fixture;
    FakeHttpServer m_service;
    OreloManagerApp m_app;
    QString m_shots;
    int m_shotCount = 0;
    QString m_mediaFolder;
};

void DesktopRoad::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    m_shots = QStringLiteral(ORELO_ROAD_SCREENSHOTS);
    QDir(m_shots).removeRecursively();
    QVERIFY(QDir().mkpath(m_shots));

    // No desktop environment: xdg-open takes its generic road, as on a bare window manager. No
    // sound server either: the machine has no audio output.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "XDG_SESSION_DESKTOP", "BROWSER", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"})
        qunsetenv(name);
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(homeFile(QStringLiteral(".no-pulse"))));

    // The file manager: a desktop entry for folders that writes down what it was asked to show.
    const QString fileManager = homeFile(QStringLiteral("road-files"));
    QVERIFY(TestFiles::writeExecutable(fileManager, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/folders-opened.txt\"\n"));
    // The browser: a desktop entry for web addresses that writes down what it was asked to open.
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                 + QStringLiteral("/applications");
    QVERIFY(QDir().mkpath(applications));
    const QString browser = homeFile(QStringLiteral("road-browser"));
    QVERIFY(TestFiles::writeExecutable(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/browser-opened.txt\"\n"));
    {
        QFile entry(applications + QStringLiteral("/road-browser.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Road Browser\nExec=" + QFile::encodeName(browser)
                    + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    }
    {
        QFile entry(applications + QStringLiteral("/road-files.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Road Files\nExec=" + QFile::encodeName(fileManager)
                    + " %u\nMimeType=inode/directory;\n");
    }
    QCOMPARE(runProgram(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("road-files.desktop"),
                                                     QStringLiteral("inode/directory")}),
             0);
    for (const char* scheme : {"x-scheme-handler/http", "x-scheme-handler/https"})
        QCOMPARE(runProgram(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("road-browser.desktop"),
                                                         QString::fromLatin1(scheme)}),
                 0);

    // The application's own address, registered as the run command registers it.
    QString output;
    QCOMPARE(runProgram(QStringLiteral(ORELO_SOURCE_DIR "/scripts/install-desktop-entry.sh"),
                        {QStringLiteral(ORELO_APP_EXECUTABLE)}, &output),
             0);

    // The maker's service answers the account of the token the browser hands back.
    QVERIFY(m_service.isListening());
    qputenv("ORELO_SERVICE_URL", m_service.baseUrl().toUtf8());
    RoadWindow::serveAccount(m_service);

    // Resolve runs with both interviews in its media pool and a rough cut; the model services
    // answer one run of both interviews.
    m_fixture.reset();
    m_fixture.resolveWithInterviews(QStringLiteral("Harbour Interviews"));
    m_fixture.serveFourMoments();
    m_mediaFolder = QFileInfo(m_fixture.riverPath()).absolutePath();
    QCOMPARE(QFileInfo(m_fixture.laughPath()).absolutePath(), m_mediaFolder);

    // The application, started as its program starts it.
    QVERIFY(!m_app.start(*qApp).has_value());
    QVERIFY(window());
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    // Under Xvfb GL could only be a software rasteriser: the window draws with Qt Quick's own.
    QCOMPARE(window()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
}

void DesktopRoad::cleanupTestCase()
{
    m_fixture.resolveStopped();
}

// ---- the window ----

QQuickWindow* DesktopRoad::window() const
{
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->objectName() == QLatin1String("mainWindow"))
            return quick;
    }
    return nullptr;
}

QQuickItem* DesktopRoad::find(const QString& name, QObject* root) const
{
    return findItem(root ? root : window()->contentItem(), name);
}

QObject* DesktopRoad::flow() const
{
    QQuickItem* mine = find(QStringLiteral("mineView"));
    return mine ? mine->property("flow").value<QObject*>() : nullptr;
}

QString DesktopRoad::statusLine() const
{
    QQuickItem* line = page() ? find(QStringLiteral("buildStatusLine"), page()) : nullptr;
    return line ? line->property("text").toString() : QString();
}

QQuickItem* DesktopRoad::page() const
{
    QQuickItem* mine = find(QStringLiteral("mineView"));
    return mine ? mine->property("currentPage").value<QQuickItem*>() : nullptr;
}

bool DesktopRoad::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// Waits until the wizard's page transition has ended on the page of `pageName`.
void DesktopRoad::settle(const QString& pageName)
{
    const bool settled = waitFor(
        [&] {
            QQuickItem* area = find(QStringLiteral("pageArea"));
            QQuickItem* p = page();
            return area && !area->property("busy").toBool() && p && p->objectName() == pageName;
        },
        30000);
    QVERIFY2(settled, qPrintable(QStringLiteral("page %1 shown (now %2)")
                                     .arg(pageName, page() ? page()->objectName() : QStringLiteral("none"))));
}

// Scrolls the scroller that holds `item` until the item is in view.
void DesktopRoad::scrollTo(QQuickItem* item)
{
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        const QVariant contentY = p->property("contentY");
        const QVariant contentHeight = p->property("contentHeight");
        auto* contentItem = p->property("contentItem").value<QQuickItem*>();
        if (!contentY.isValid() || !contentHeight.isValid() || !contentItem)
            continue;
        const double shown = item->mapToItem(p, QPointF(0, 0)).y();
        if (shown >= 0 && shown + item->height() <= p->height())
            return;
        const double at = item->mapToItem(contentItem, QPointF(0, 0)).y();
        p->setProperty("contentY", std::max(0.0, std::min(at - 40, contentHeight.toDouble() - p->height())));
        QTest::qWait(50);
        return;
    }
}

// Clicks through the window system's own event road, once the control stands still.
void DesktopRoad::click(QQuickItem* item, QPointF at)
{
    QVERIFY(item);
    QVERIFY2(item->isVisible(), qPrintable(item->objectName() + QStringLiteral(" is hidden")));
    scrollTo(item);
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    QPointF last(-1e9, -1e9);
    waitFor(
        [&] {
            const QPointF now = item->mapToScene(at);
            const bool still = now == last;
            last = now;
            if (!still)
                QTest::qWait(100);
            return still;
        },
        5000);
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, item->mapToScene(at).toPoint());
}

void DesktopRoad::clickOnPage(const QString& name)
{
    QQuickItem* item = find(name, page());
    QVERIFY2(item, qPrintable(QStringLiteral("no %1 on %2").arg(name, page() ? page()->objectName() : QString())));
    click(item);
}

// Clicks far enough apart never count as a double click.
void DesktopRoad::pause()
{
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
}

// Taps `item` until `done()` holds: a tap that lands while the page still settles is lost.
void DesktopRoad::tapUntil(QQuickItem* item, const std::function<bool()>& done, const char* what, bool atCentre)
{
    for (int attempt = 0; attempt < 3 && !done(); ++attempt) {
        if (attempt > 0)
            pause();
        click(item, atCentre ? QPointF(-1, -1) : QPointF(item->width() / 2, 12));
        waitFor(done, 2000);
    }
    QVERIFY2(waitFor(done, 5000), what);
}

// The whole screen as the X server shows it, dialogs included.
void DesktopRoad::shot(const QString& name)
{
    ++m_shotCount;
    if (window())
        (void)QTest::qWaitForWindowExposed(window());
    // The wizard's page transition ends first.
    waitFor(
        [&] {
            QQuickItem* area = find(QStringLiteral("pageArea"));
            return !area || !area->property("busy").toBool();
        },
        10000);
    QTest::qWait(300); // the last transition's frames
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    QVERIFY(!screen.isNull());
    QVERIFY(screen.save(QStringLiteral("%1/%2_%3.png").arg(m_shots).arg(m_shotCount, 2, 10, QLatin1Char('0')).arg(name)));
}

int DesktopRoad::runProgram(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    // The event loop keeps running: the program may be talking to this very window.
    const bool ended = waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
    const QString text = QString::fromUtf8(process.readAll());
    if (output)
        *output = text;
    if (!ended) {
        process.kill();
        process.waitForFinished();
        qWarning("%s did not end: %s", qPrintable(program), qPrintable(text));
        return -1;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning("%s exited %d: %s", qPrintable(program), process.exitCode(), qPrintable(text));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// ---- the road ----

void DesktopRoad::road()
{
    // Each step stands on the one before: the walk ends at the first that fails.
    for (void (DesktopRoad::*step)() :
         {&DesktopRoad::signInThroughTheBrowser, &DesktopRoad::chooseInterviewsInTheFileDialog, &DesktopRoad::runToReview,
          &DesktopRoad::previewWithoutAudioDevice, &DesktopRoad::buildAndExport, &DesktopRoad::reopenAndMineAgain,
          &DesktopRoad::auditAndAddMoments}) {
        (this->*step)();
        if (QTest::currentTestFailed())
            return;
    }
}

void DesktopRoad::signInThroughTheBrowser()
{
    QVERIFY(waitFor([&] { return find(QStringLiteral("browserSignInButton")) != nullptr; }, 30000));
    shot(QStringLiteral("sign_in"));
    click(find(QStringLiteral("browserSignInButton")));

    // The browser is asked for the service's sign-in page …
    const QString opened = homeFile(QStringLiteral("browser-opened.txt"));
    QVERIFY2(waitFor([&] { return !TestFiles::readText(opened).isEmpty(); }, 30000), "the browser opens the sign-in page");
    QVERIFY2(TestFiles::readText(opened).startsWith(m_service.baseUrl() + QStringLiteral("/plugin-auth")), qPrintable(TestFiles::readText(opened)));
    QVERIFY(waitFor([&] { return find(QStringLiteral("waitingCard")) != nullptr; }, 10000));
    shot(QStringLiteral("waiting_for_browser"));

    // … and hands the token back through the application's address with the sign-in's one-time
    // value, as the page does.
    const QString state = QUrlQuery(QUrl(TestFiles::readText(opened).trimmed())).queryItemValue(QStringLiteral("state"));
    QCOMPARE(state.size(), 32);
    QString output;
    QCOMPARE(runProgram(QStringLiteral("xdg-open"),
                        {QStringLiteral("orelo-manager://callback?token=road-token&state=") + state}, &output),
             0);
    QVERIFY2(waitFor([&] { return find(QStringLiteral("sidebar")) != nullptr; }, 30000), "signed in");
    const QList<FakeHttpServer::Request> accounts = m_service.requestsTo("GET", QStringLiteral("/api/v1/me"));
    QVERIFY(!accounts.isEmpty());
    QCOMPARE(accounts.last().header("authorization"), QByteArray("Bearer road-token"));
    QVERIFY(waitFor([&] { return find(QStringLiteral("mineView")) != nullptr; }, 30000));
    settle(QStringLiteral("setupPage"));
    shot(QStringLiteral("signed_in"));
}

void DesktopRoad::chooseInterviewsInTheFileDialog()
{
    clickOnPage(QStringLiteral("browseButton"));
    QFileDialog* dialog = nullptr;
    QVERIFY2(waitFor([&] { return (dialog = openFileDialog()) != nullptr; }, 30000), "the file dialog opens");
    QVERIFY(waitFor([&] { return dialog->isVisible() && dialog->windowHandle() && dialog->windowHandle()->isExposed(); },
                    10000));
    // Nothing chosen yet: it opens in the home folder, several files at a time.
    QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
             QFileInfo(QDir::homePath()).canonicalFilePath());
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    shot(QStringLiteral("file_dialog"));

    // Typed as an editor types: the folder, then both names.
    const QString river = QFileInfo(m_fixture.riverPath()).fileName();
    const QString laugh = QFileInfo(m_fixture.laughPath()).fileName();
    typeInFileDialog(dialog, m_mediaFolder, QStringLiteral("\"%1\" \"%2\"").arg(river, laugh));
    if (QTest::currentTestFailed())
        return;

    // Both listed, in the dialog's own order (its listing's), and probed.
    auto* files = flow()->property("droppedFiles").value<QAbstractItemModel*>();
    QVERIFY(files);
    QVERIFY(waitFor([&] { return files->rowCount() == 2; }, 10000));
    const QHash<int, QByteArray> roles = files->roleNames();
    const int probing = roles.key("isProbing", -1);
    const int url = roles.key("url", -1);
    QVERIFY(probing >= 0 && url >= 0);
    const auto listed = [&] {
        QStringList names;
        for (int i = 0; i < files->rowCount(); ++i)
            names.append(QUrl(files->data(files->index(i, 0), url).toString()).fileName());
        return names;
    };
    // The dialog hands them over in its own order, which is not necessarily the typed one.
    QVERIFY2(listed() == (QStringList{laugh, river}) || listed() == (QStringList{river, laugh}),
             qPrintable(listed().join(QLatin1Char(' '))));
    const auto probed = [&] {
        for (int i = 0; i < files->rowCount(); ++i) {
            if (files->data(files->index(i, 0), probing).toBool())
                return false;
        }
        return find(QStringLiteral("fileRow%1").arg(files->rowCount() - 1), page()) != nullptr;
    };
    QVERIFY2(waitFor(probed, 60000), "both files probed");
    shot(QStringLiteral("files_chosen"));

    // The story goes river first: the laugh leaves the list and comes back through "Add More",
    // whose dialog opens where the files came from.
    QQuickItem* laughRow = find(QStringLiteral("fileRow%1").arg(listed().indexOf(laugh)), page());
    QVERIFY(laughRow);
    click(find(QStringLiteral("removeFile"), laughRow));
    QVERIFY(waitFor([&] { return files->rowCount() == 1; }, 10000));
    QCOMPARE(listed(), QStringList{river});
    clickOnPage(QStringLiteral("addMoreButton"));
    QVERIFY2(waitFor([&] { return (dialog = openFileDialog()) != nullptr; }, 30000), "the file dialog opens again");
    QCOMPARE(QFileInfo(dialog->directory().absolutePath()), QFileInfo(m_mediaFolder));
    typeInFileDialog(dialog, {}, laugh);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitFor([&] { return files->rowCount() == 2; }, 10000));
    QCOMPARE(listed(), (QStringList{river, laugh}));
    QVERIFY2(waitFor(probed, 60000), "both files probed");
    shot(QStringLiteral("files_in_story_order"));
}

// Types into the open file dialog's name field (first the folder to go to, when given) and
// presses Open.
void DesktopRoad::typeInFileDialog(QFileDialog* dialog, const QString& folder, const QString& names)
{
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setFocus();
    if (!folder.isEmpty()) {
        name->clear();
        QTest::keyClicks(name, folder);
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(waitFor([&] { return QFileInfo(dialog->directory().absolutePath()) == QFileInfo(folder); }, 10000));
    }
    name->clear();
    QTest::keyClicks(name, names);
    shot(QStringLiteral("file_dialog_typed"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    QVERIFY(open);
    QVERIFY(waitFor([&] { return open->isEnabled(); }, 5000));
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(waitFor([&] { return openFileDialog() == nullptr; }, 10000));
}

void DesktopRoad::runToReview()
{
    clickOnPage(QStringLiteral("startButton"));
    settle(QStringLiteral("stylePage"));
    clickOnPage(QStringLiteral("preset_campfire"));
    QCOMPARE(flow()->property("selectedPresetId").toString(), QStringLiteral("campfire"));
    shot(QStringLiteral("style"));
    clickOnPage(QStringLiteral("startButton"));
    settle(QStringLiteral("processingPage"));
    shot(QStringLiteral("processing"));
    QVERIFY2(waitFor([&] { return flow()->property("currentStep").toInt() == 3; }, 180000), "the run reaches review");
    settle(QStringLiteral("reviewPage"));
    shot(QStringLiteral("review"));

    // The full transcript shows every line at once.
    clickOnPage(QStringLiteral("echoTab"));
    QVERIFY2(waitFor([&] { return find(QStringLiteral("transcriptRow0"), page()) != nullptr; }, 10000),
             "the transcript shows its lines");
    shot(QStringLiteral("echo"));
    clickOnPage(QStringLiteral("gemsTab"));
    QVERIFY(waitFor([&] { return find(QStringLiteral("segmentCard0"), page()) != nullptr; }, 10000));
}

void DesktopRoad::previewWithoutAudioDevice()
{
    QQuickItem* card = find(QStringLiteral("segmentCard0"), page());
    QVERIFY(card);
    tapUntil(card, [&] { return find(QStringLiteral("expandedPart"), card) != nullptr; }, "the card opens");
    QVERIFY(waitFor([&] { return card->property("openAmount").toDouble() == 1.0; }, 5000));
    pause();
    QObject* review = page()->property("review").value<QObject*>();
    QVERIFY(review);
    click(find(QStringLiteral("previewButton"), card));
    // No output device: the preview ends at once and the window stays.
    const auto playing = [&] { return !review->property("playingSegment").isNull(); };
    QVERIFY2(waitFor([&] { return !playing(); }, 10000), "the preview does not play");
    QTest::qWait(500);
    QVERIFY(window() && window()->isVisible());
    QVERIFY(!playing());
    shot(QStringLiteral("preview_without_audio"));
}

void DesktopRoad::buildAndExport()
{
    const QStringList before = m_fixture.resolveTimelines();
    clickOnPage(QStringLiteral("sendToResolveButton"));
    settle(QStringLiteral("donePage"));
    QObject* pipeline = flow()->property("pipeline").value<QObject*>();
    QVERIFY(waitFor([&] { return pipeline->property("buildResult").toString() == QStringLiteral("\u2713 4/4 clips appended"); },
                    120000));
    QVERIFY(waitFor([&] { return statusLine() == QStringLiteral("\u2713 4/4 clips appended"); }, 10000));
    QCOMPARE(m_fixture.resolveTimelines().size(), before.size() + 1);
    shot(QStringLiteral("built"));

    const QString dir = pipeline->property("lastExportDir").toString();
    QVERIFY(!dir.isEmpty());
    for (const char* key : {"exportFCPXMLButton", "exportPremiereButton", "exportEDLButton"}) {
        clickOnPage(QString::fromLatin1(key));
        pause();
    }
    for (const char* file : {"story_edit.fcpxml", "story_edit_premiere.xml", "story_edit.edl"})
        QVERIFY2(waitFor([&] { return QFileInfo(dir + QLatin1Char('/') + QLatin1String(file)).size() > 0; }, 10000), file);
    // Each export is shown in the file manager.
    const QString folders = homeFile(QStringLiteral("folders-opened.txt"));
    QVERIFY2(waitFor([&] { return TestFiles::readText(folders).count(QUrl::fromLocalFile(dir).toString(QUrl::FullyEncoded)) == 3
                                  || TestFiles::readText(folders).count(dir) == 3; },
                     20000),
             qPrintable(TestFiles::readText(folders)));
    QVERIFY(window()->isVisible());
    shot(QStringLiteral("exported"));
}

void DesktopRoad::reopenAndMineAgain()
{
    clickOnPage(QStringLiteral("startOverButton"));
    settle(QStringLiteral("setupPage"));
    QVERIFY(waitFor([&] { return find(QStringLiteral("recentMine0"), page()) != nullptr; }, 10000));
    shot(QStringLiteral("recent_mines"));
    QQuickItem* recent = find(QStringLiteral("recentMine0"), page());
    tapUntil(recent, [&] { return flow()->property("currentStep").toInt() == 3; }, "the recent mine opens", true);
    settle(QStringLiteral("reviewPage"));
    shot(QStringLiteral("recent_mine_opened"));

    // Mined again from its own files: the model is asked for a new story.
    m_fixture.serveFourMoments();
    const int before = m_fixture.requestLines().size();
    clickOnPage(QStringLiteral("reanalyzeButton"));
    settle(QStringLiteral("stylePage"));
    shot(QStringLiteral("mine_again_style"));
    clickOnPage(QStringLiteral("startButton"));
    QVERIFY2(waitFor([&] { return m_fixture.requestLines().size() > before; }, 60000), "the re-mine sends its request");
    QVERIFY2(waitFor([&] { return flow()->property("currentStep").toInt() == 3; }, 180000), "the re-mine reaches review");
    settle(QStringLiteral("reviewPage"));
    shot(QStringLiteral("mined_again"));
}

void DesktopRoad::auditAndAddMoments()
{
    m_fixture.serveAudit(true);
    flow()->metaObject()->invokeMethod(flow(), "goToDone");
    settle(QStringLiteral("donePage"));
    clickOnPage(QStringLiteral("startOverButton"));
    settle(QStringLiteral("setupPage"));
    clickOnPage(QStringLiteral("resolveTab"));
    QVERIFY(waitFor([&] { return find(QStringLiteral("timelineBox"), page()) != nullptr; }, 20000));
    QQuickItem* box = find(QStringLiteral("timelineBox"), page());
    click(box);
    QObject* popup = box->property("popup").value<QObject*>();
    QVERIFY(popup);
    QVERIFY(waitFor([&] { return popup->property("opened").toBool(); }, 5000));
    shot(QStringLiteral("timeline_picker"));
    // "Rough Cut" is Resolve's own timeline; the ones built above are listed beside it.
    const QStringList names = m_fixture.resolveTimelines();
    QVERIFY(names.contains(QStringLiteral("Rough Cut")));
    QObject* bridge = flow()->property("resolveBridge").value<QObject*>();
    auto* listedTimelines = bridge->property("timelines").value<QAbstractItemModel*>();
    QVERIFY(listedTimelines);
    QVERIFY2(waitFor([&] { return listedTimelines->rowCount() == names.size(); }, 10000), "the built timelines are listed");
    for (int i = 0; i < 10 && flow()->property("selectedTimeline").toString() != QStringLiteral("Rough Cut"); ++i) {
        if (!popup->property("opened").toBool())
            click(box);
        QVERIFY(waitFor([&] { return popup->property("opened").toBool(); }, 5000));
        QTest::keyClick(window(), Qt::Key_Down);
        QTest::keyClick(window(), Qt::Key_Return);
        waitFor([&] { return !popup->property("opened").toBool(); }, 2000);
        if (flow()->property("selectedTimeline").toString() == QStringLiteral("Rough Cut"))
            break;
        if (i > 0 && flow()->property("selectedTimeline").toString().isEmpty())
            break;
    }
    QVERIFY(waitFor([&] { return flow()->property("selectedTimeline").toString() == QStringLiteral("Rough Cut"); }, 20000));
    clickOnPage(QStringLiteral("modeCard3"));
    shot(QStringLiteral("audit_setup"));
    clickOnPage(QStringLiteral("startButton"));
    QVERIFY2(waitFor([&] { return flow()->property("currentStep").toInt() == 3; }, 120000), "the audit reaches its report");
    settle(QStringLiteral("auditPage"));
    shot(QStringLiteral("audit_report"));

    for (const char* name : {"goldCard0", "goldCard1"}) {
        QQuickItem* card = find(QString::fromLatin1(name), page());
        QVERIFY(card);
        tapUntil(card, [&] { return card->property("open").toBool(); }, "the gold card opens");
        pause();
        QQuickItem* select = find(QStringLiteral("selectControl"), card);
        QVERIFY(select);
        tapUntil(select, [&] { return card->property("selected").toBool(); }, "the gold moment is selected", true);
        pause();
    }
    QCOMPARE(find(QStringLiteral("addMomentsText"), page())->property("text").toString(),
             QStringLiteral("Add 2 moments to timeline"));
    const QStringList before = m_fixture.resolveTimelines();
    QObject* pipeline = flow()->property("pipeline").value<QObject*>();
    clickOnPage(QStringLiteral("addMomentsButton"));
    QVERIFY(waitFor([&] { return pipeline->property("buildResult").toString() == QStringLiteral("\u2713 2/2 clips appended"); },
                    120000));
    QCOMPARE(m_fixture.resolveTimelines().size(), before.size() + 1);
    settle(QStringLiteral("auditPage"));
    QVERIFY(waitFor([&] { return statusLine() == QStringLiteral("\u2713 2/2 clips appended"); }, 10000));
    shot(QStringLiteral("moments_added"));
}

int main(int argc, char* argv[])
{
    TestHome::install();
    QApplication app(argc, argv);
    QCoro::Qml::registerTypes();
    DesktopRoad road;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&road, argc, argv);
}

#include "tst_desktop_road.moc"
