#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Which scene graph backend the window draws with on Linux. A software OpenGL rasteriser (Mesa's
// llvmpipe, softpipe, swrast) compiles every shader of the window on the processor before the
// first frame, which costs far more than drawing the window with Qt Quick's own software
// renderer; a real GPU keeps Qt's default. ORELO_RENDERER=software or =opengl forces either (for
// tests and comparisons); other platforms keep Qt's default unless forced.
namespace GraphicsChoice {

enum class Backend { OpenGL, Software };

// The backend a setting of ORELO_RENDERER asks for; nothing for "auto", empty or unknown values.
[[nodiscard]] std::optional<Backend> forced(const QByteArray& setting);
// Whether a GL_RENDERER text names a rasteriser that runs on the processor.
[[nodiscard]] bool isSoftwareRasteriser(const QString& glRenderer);

// What the system tells without loading a GL driver (loading Mesa's costs half a second on a busy
// machine, more than the whole rest of the start).
struct System {
    bool softwareAsked = false;        // LIBGL_ALWAYS_SOFTWARE set
    bool gpuDevice = true;             // a DRM or NVIDIA device node to draw with
    std::optional<bool> xDirect;       // X server offers DRI2, DRI3 or NVIDIA's GLX; nothing off X11
};
// Software when GL could only run on the processor; nothing when only a GL context can tell.
[[nodiscard]] std::optional<Backend> fromSystem(const System& system);

// Whether the window will surely draw in software, so the platform need not load a GL driver at
// all: the forced backend, else what the system tells before any display is open.
[[nodiscard]] bool glUnneeded(const System& system, std::optional<Backend> forcedBackend);

// Before the application object: where glUnneeded holds, keeps X11 from loading its GL
// integration, which brings Mesa's driver and LLVM (some 50 MB of the window's memory) into a
// window that never draws with them. Leaves a set QT_XCB_GL_INTEGRATION, QT_QUICK_BACKEND or
// QSG_RHI_BACKEND alone.
void beforeApplication();

// GL_RENDERER of a small offscreen context; empty when the platform makes none.
[[nodiscard]] QString queryGlRenderer();

// Chooses the backend before the first window: the forced one, else software where GL would be a
// software rasteriser; else Qt's default is left alone. Also leaves Qt's own choice alone when
// QT_QUICK_BACKEND or QSG_RHI_BACKEND is set. Returns the backend set, if any.
std::optional<Backend> apply();

} // namespace GraphicsChoice
