/*
 * Picks the drawing backend in two stages, cheapest evidence first. beforeApplication() sees only
 * environment variables and device files, and at most sets one variable for Qt's X11 plugin.
 * apply() needs the application object: it adds the X server's answer and, if that settles
 * nothing, the renderer name of a trial GL context. Both stages go through forced() and the rules
 * of fromSystem(), and read their inputs afresh.
 */
#include "GraphicsChoice.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#ifdef ORELO_HAVE_XCB
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#endif

// The warning threshold keeps the debug line in apply() silent unless logging rules enable this
// category.
Q_LOGGING_CATEGORY(lcGraphicsChoice, "orelo.graphics", QtWarningMsg)

namespace GraphicsChoice {

namespace {

#ifdef Q_OS_LINUX
bool hasGpuDevice()
{
    // The nodes are device files, which QDir lists only with the System filter.
    if (!QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*"), QStringLiteral("card*")},
                                                    QDir::System)
             .isEmpty())
        return true;
    // NVIDIA's own driver keeps these nodes outside /dev/dri.
    return QFile::exists(QStringLiteral("/dev/nvidia0")) || QFile::exists(QStringLiteral("/dev/nvidiactl"));
}
#endif

// Whether the X server the application talks to offers direct rendering: without DRI2, DRI3 or
// NVIDIA's GLX every GL context is drawn by a software rasteriser (Xvfb, for one).
std::optional<bool> xServerRendersDirect()
{
#ifdef ORELO_HAVE_XCB
    // Null without an application or on a platform other than X11; the answer is then "unknown",
    // not "no".
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const std::array<const char*, 3> names = {"DRI3", "DRI2", "NV-GLX"};
    std::array<xcb_query_extension_cookie_t, 3> cookies{};
    // All requests go out before the first reply is awaited, so the three questions share roughly
    // one round trip.
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_query_extension(connection, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    bool direct = false;
    // No early exit on a hit: each reply still has to be collected and freed.
    for (const xcb_query_extension_cookie_t& cookie : cookies) {
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
        if (reply && reply->present)
            direct = true;
        std::free(reply);
    }
    return direct;
#else
    return std::nullopt;
#endif
}

} // namespace

std::optional<Backend> forced(const QByteArray& setting)
{
    const QByteArray value = setting.trimmed().toLower();
    if (value == "software")
        return Backend::Software;
    if (value == "opengl" || value == "gl")
        return Backend::OpenGL;
    return std::nullopt;
}

bool isSoftwareRasteriser(const QString& glRenderer)
{
    // Substrings are enough because drivers add details after the name. An empty text matches
    // nothing, so a failed queryGlRenderer() does not lead to software.
    const QString name = glRenderer.toLower();
    return name.contains(QLatin1String("llvmpipe")) || name.contains(QLatin1String("softpipe"))
        || name.contains(QLatin1String("swrast")) || name.contains(QLatin1String("software rasterizer"));
}

std::optional<Backend> fromSystem(const System& system)
{
    // An empty xDirect does not equal false, so an unknown X answer never forces software; testing
    // !xDirect would.
    if (system.softwareAsked || !system.gpuDevice || system.xDirect == false)
        return Backend::Software;
    return std::nullopt;
}

bool glUnneeded(const System& system, std::optional<Backend> forcedBackend)
{
    // A forced OpenGL gives false even when no GPU device was found.
    if (forcedBackend)
        return *forcedBackend == Backend::Software;
    // Only facts known before a display opens may count. With a GPU, no software request and
    // xDirect false, fromSystem(system) says Software, yet this returns false.
    System withoutDisplay = system;
    withoutDisplay.xDirect.reset();
    return fromSystem(withoutDisplay) == Backend::Software;
}

void beforeApplication()
{
#ifdef Q_OS_LINUX
    for (const char* name : {"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
        if (qEnvironmentVariableIsSet(name))
            return;
    }
    System system;
    system.softwareAsked = qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0;
    system.gpuDevice = hasGpuDevice();
    // Has to be in the environment before the application object loads the platform plugin.
    if (glUnneeded(system, forced(qgetenv("ORELO_RENDERER"))))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
#endif
}

QString queryGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    // The surface takes the format the context really received, since makeCurrent() needs the two
    // to be compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is still current, because the text belongs to the GL driver.
    QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

std::optional<Backend> apply()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return std::nullopt;
    std::optional<Backend> backend = forced(qgetenv("ORELO_RENDERER"));
#ifdef Q_OS_LINUX
    if (!backend) {
        System system;
        system.softwareAsked = qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0;
        system.gpuDevice = hasGpuDevice();
        system.xDirect = xServerRendersDirect();
        backend = fromSystem(system);
        // A device that may still be drawn by a software driver (a virtual machine's display):
        // only a context can tell, and with a GPU one is quick to make.
        if (!backend) {
            const QString renderer = queryGlRenderer();
            qCDebug(lcGraphicsChoice) << "GL renderer" << renderer;
            if (isSoftwareRasteriser(renderer))
                backend = Backend::Software;
        }
    }
#endif
    if (!backend)
        return std::nullopt;
    QQuickWindow::setGraphicsApi(*backend == Backend::Software ? QSGRendererInterface::Software
                                                               : QSGRendererInterface::OpenGL);
    return backend;
}

} // namespace GraphicsChoice
