#include "OreloManagerApp.h"

#include "AppFonts.h"
#include "GraphicsChoice.h"
#include "Icons.h"
#include "SignInCallback.h"
#include "SingleInstance.h"
#include "Theme.h"

#include "platform/Paths.h"
#include "platform/TempFolders.h"
#include "service/AuthManager.h"
#include "service/UpdatePackage.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QList>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace {

bool isCallbackAddress(const QString& argument)
{
    return argument.startsWith(QLatin1String("orelo-manager:"), Qt::CaseInsensitive);
}

// D-Bus's name for "no bus" (libdbus versions that predate it cannot parse it): either way
// connecting fails at once and nothing is started.
constexpr char noSessionBus[] = "disabled:";
bool sessionBusDisabled = false;

// The faces and sizes the sign-in view draws its first frame with, each as the view makes it.
// Setting up a face at a size (fontconfig matching it against every font of the system) is most
// of what making the view costs; done before the view, it falls in the time the window's load
// waits for the loader thread.
QList<QFont> firstFaces()
{
    const auto sized = [](QFont font, const QString& family, int pixels, QFont::Weight weight) {
        font.setFamily(family);
        font.setPixelSize(pixels);
        font.setWeight(weight);
        return font;
    };
    const QFont window = QGuiApplication::font();
    return {Theme::title(), Theme::subheadline(), Theme::caption(),
            // The "ORELO" word: the serif at 32 px, bold.
            sized(window, Theme::serifFamily(), 32, QFont::Bold),
            // The symbols: the token link's key at 12 px, the browser button's globe at 15 px, medium.
            sized(window, Icons::family(), 12, window.weight()),
            sized(window, Icons::family(), 15, QFont::Medium),
            // The browser button's label: the window's font as the button sets it, 15 px, demibold.
            sized(Theme::body(), Theme::sansFamily(), 15, QFont::DemiBold)};
}

} // namespace

bool OreloManagerApp::sessionBusMayExist(const QByteArray& address, const QString& runtimeDir)
{
    if (!address.isEmpty())
        return true;
    return !runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus"));
}

void OreloManagerApp::beforeApplication()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (sessionBusMayExist(qgetenv("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("XDG_RUNTIME_DIR")))
        return;
    qputenv("DBUS_SESSION_BUS_ADDRESS", noSessionBus);
    sessionBusDisabled = true;
#endif
}

OreloManagerApp::OreloManagerApp() = default;
OreloManagerApp::~OreloManagerApp() = default;

int OreloManagerApp::run(QGuiApplication& app)
{
    if (const std::optional<int> code = start(app))
        return *code;
    return QGuiApplication::exec();
}

std::optional<int> OreloManagerApp::start(QGuiApplication& app)
{
    QElapsedTimer sinceStart;
    sinceStart.start();

    QGuiApplication::setApplicationName(QStringLiteral("OreloManager"));
    QGuiApplication::setOrganizationName(QStringLiteral("OreloManager"));
    QGuiApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orelo-manager"));
    // Closing the last window ends the application.
    QGuiApplication::setQuitOnLastWindowClosed(true);

    QStringList callbacks;
    for (const QString& argument : app.arguments().mid(1)) {
        if (isCallbackAddress(argument))
            callbacks.append(argument);
    }

    // The browser starts the program again with the callback address: hand it to the one
    // already running and leave.
    m_instance = std::make_unique<SingleInstance>();
    if (m_instance->sendToRunning(callbacks))
        return 0;
    if (!m_instance->listen())
        qWarning("Could not open %s: later starts cannot reach this one", qPrintable(m_instance->serverName()));
    connect(m_instance.get(), &SingleInstance::messageReceived, this, &OreloManagerApp::handleMessage);
    // The bundled fonts register on a thread of their own (fontconfig reading the system's
    // configuration and every face's character set): the window's thread meanwhile makes the
    // engine and answers the QML loader, which asks it to set up each module it imports.
    std::unique_ptr<QThread> fonts(QThread::create([] {
        AppFonts::registerFonts();
        // The font list, rebuilt after the registrations, is built here too and not by the
        // window's first text.
        (void)QFontDatabase::families();
    }));
    bool fontsRegistered = false;
    QObject fontsWatcher;
    connect(fonts.get(), &QThread::finished, &fontsWatcher, [&fontsRegistered] { fontsRegistered = true; });
    fonts->start();
#ifdef Q_OS_MACOS
    QDesktopServices::setUrlHandler(QStringLiteral("orelo-manager"), this, "handleCallback");
#endif

    // Before the first window: on a software GL rasteriser the window draws without OpenGL.
    GraphicsChoice::apply();
    useControlsStyle();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    QObject::connect(
        m_engine.get(), &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    const QUrl mainUrl(QStringLiteral("qrc:/OreloManager/Main.qml"));
    // The engine's loader thread reads the window's files and their modules from here on; the
    // load below waits for what it has not finished.
    auto early = std::make_unique<QQmlComponent>(m_engine.get(), mainUrl, QQmlComponent::Asynchronous);
    // Created before the window, so the stored token's check is already on its way.
    AuthManager& authManager = AuthManager::shared();
    // Working folders of earlier starts that were killed before they could tidy up (while the
    // loader thread works).
    for (const char* prefix : {"orelo-scripts", "orelo-update"})
        TempFolders::removeLeftovers(Paths::tempDir(), QString::fromLatin1(prefix), &UpdatePackage::removeFolder);
    // The loader thread has this thread set up each module it imports, and waits for it: until
    // the window's files are loaded, this thread answers it between pieces of its own work.
    while (!fontsRegistered)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    fonts->wait();
    AppFonts::load();
    for (const QFont& face : firstFaces()) {
        QCoreApplication::processEvents();
        (void)QFontMetricsF(face).height();
    }
    m_engine->load(mainUrl);
    early.reset();
    // The window has looked for the bus by now; Qt keeps the answer.
    if (sessionBusDisabled && qgetenv("DBUS_SESSION_BUS_ADDRESS") == noSessionBus) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        sessionBusDisabled = false;
    }
    if (m_engine->rootObjects().isEmpty())
        return 1;

    // For the start-up benchmark: report when the first frame is on screen, and leave if asked.
    const QByteArray report = qgetenv("ORELO_REPORT_FIRST_FRAME");
    if (!report.isEmpty()) {
        if (auto* window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().constFirst())) {
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = connect(window, &QQuickWindow::frameSwapped, this, [connection, sinceStart, report, window] {
                disconnect(*connection);
                const bool software = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
                std::printf("first frame after %lld ms (%s)\n", static_cast<long long>(sinceStart.elapsed()),
                            software ? "software" : "opengl");
                std::fflush(stdout);
                if (report == "quit")
                    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            });
        }
    }

    // For automation: a browser sign-in waiting from the start, as if its button had been pressed.
    if (qEnvironmentVariableIntValue("ORELO_SIGN_IN_AT_START") == 1)
        authManager.signIn();

    for (const QString& url : callbacks)
        SignInCallback::handleCallback(url, authManager);
    return std::nullopt;
}

void OreloManagerApp::useControlsStyle()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void OreloManagerApp::handleCallback(const QUrl& url)
{
    SignInCallback::handleCallback(url.toString(QUrl::FullyEncoded), AuthManager::shared());
}

void OreloManagerApp::handleMessage(const QString& message)
{
    if (isCallbackAddress(message))
        SignInCallback::handleCallback(message, AuthManager::shared());
    raiseWindow();
}

void OreloManagerApp::raiseWindow()
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    if (auto* window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().constFirst())) {
        window->show();
        window->raise();
        window->requestActivate();
    }
}
