// The choice of the window's renderer: the forcing setting, the renderer names that mean a
// software rasteriser, and what the system tells before any GL driver is loaded.
#include "TestMain.h"

#include "app/GraphicsChoice.h"

#include <QTest>

using Backend = GraphicsChoice::Backend;
// Table-driven checks of how GraphicsChoice picks a backend from a setting, a renderer name and
// facts about the system. Qt Test runs each slot once per row of its _data partner, and the slot
// fetches the columns by name and compares the result of one call. An empty optional backend means
// that nothing was decided, which differs from either backend. glUnneeded joins the two sources by
// passing the result of forced() on together with the system facts. Registering the optional type
// lets it serve as a table column.
Q_DECLARE_METATYPE(std::optional<GraphicsChoice::Backend>)

class TestGraphicsChoice : public QObject {
    Q_OBJECT
private slots:
    void forced_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<std::optional<Backend>>("backend");
        QTest::addRow("unset") << QByteArray() << std::optional<Backend>();
        QTest::addRow("auto") << QByteArray("auto") << std::optional<Backend>();
        QTest::addRow("software") << QByteArray("software") << std::optional(Backend::Software);
        // Case and surrounding white space are ignored: " Software\n" counts as "software".
        QTest::addRow("any case, blanks") << QByteArray(" Software\n") << std::optional(Backend::Software);
        QTest::addRow("opengl") << QByteArray("opengl") << std::optional(Backend::OpenGL);
        QTest::addRow("gl") << QByteArray("gl") << std::optional(Backend::OpenGL);
        // An unrecognised name gives the same empty result as no setting, not an error or a
        // default backend.
        QTest::addRow("unknown") << QByteArray("vulkan") << std::optional<Backend>();
    }
    void forced()
    {
        QFETCH(QByteArray, setting);
        QFETCH(std::optional<Backend>, backend);
        QCOMPARE(GraphicsChoice::forced(setting), backend);
    }

    void softwareRasterisers_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::addRow("llvmpipe") << QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::addRow("softpipe") << "softpipe" << true;
        QTest::addRow("swrast") << "Mesa DRI swrast" << true;
        // The word "Software" in a renderer's name is not enough to match; this row and the next
        // expect false.
        QTest::addRow("Apple's") << "Apple Software Renderer" << false;
        QTest::addRow("Microsoft's") << "GDI Generic" << false;
        // This GPU name holds "LLVM 15.0.6" just as the llvmpipe row does, so a match on "LLVM"
        // alone would wrongly turn the GPU down.
        QTest::addRow("a GPU") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)" << false;
        QTest::addRow("virtual GPU") << "virgl (Mesa)" << false;
        QTest::addRow("nothing") << "" << false;
    }
    void softwareRasterisers()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(GraphicsChoice::isSoftwareRasteriser(renderer), software);
    }

    void fromSystem_data()
    {
        QTest::addColumn<bool>("softwareAsked");
        QTest::addColumn<bool>("gpuDevice");
        // Three states: true, false, or empty where there is no answer from X, as in the Wayland
        // row.
        QTest::addColumn<std::optional<bool>>("xDirect");
        QTest::addColumn<std::optional<Backend>>("backend");
        QTest::addRow("GPU, X with DRI3") << false << true << std::optional(true) << std::optional<Backend>();
        QTest::addRow("GPU, Wayland") << false << true << std::optional<bool>() << std::optional<Backend>();
        QTest::addRow("no GPU device") << false << false << std::optional<bool>() << std::optional(Backend::Software);
        // Differs from the Wayland row only in xDirect: false decides for software although a GPU
        // device exists, while empty leaves the choice open.
        QTest::addRow("Xvfb on a GPU machine") << false << true << std::optional(false)
                                               << std::optional(Backend::Software);
        // The request for software wins even when the device and X both speak for the GPU.
        QTest::addRow("Mesa told to draw in software") << true << true << std::optional(true)
                                                       << std::optional(Backend::Software);
    }
    void fromSystem()
    {
        QFETCH(bool, softwareAsked);
        QFETCH(bool, gpuDevice);
        QFETCH(std::optional<bool>, xDirect);
        QFETCH(std::optional<Backend>, backend);
        // The braces fill the members by position, and the first two are both bool, so swapping
        // them would still compile.
        QCOMPARE(GraphicsChoice::fromSystem({softwareAsked, gpuDevice, xDirect}), backend);
    }

    // Whether the platform may skip its GL integration (and with it Mesa's driver) before any
    // display is open: only where the window surely draws in software.
    void glUnneeded_data()
    {
        QTest::addColumn<bool>("softwareAsked");
        QTest::addColumn<bool>("gpuDevice");
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("unneeded");
        QTest::addRow("no GPU device") << false << false << QByteArray() << true;
        QTest::addRow("Mesa told to draw in software") << true << true << QByteArray() << true;
        QTest::addRow("a GPU: only the display can tell") << false << true << QByteArray() << false;
        QTest::addRow("software forced on a GPU") << false << true << QByteArray("software") << true;
        // The same system facts as in the first row, which gives true; the forced OpenGL backend
        // turns the answer to false.
        QTest::addRow("GL forced without a GPU") << false << false << QByteArray("opengl") << false;
    }
    void glUnneeded()
    {
        QFETCH(bool, softwareAsked);
        QFETCH(bool, gpuDevice);
        QFETCH(QByteArray, setting);
        QFETCH(bool, unneeded);
        // What the display would say does not count: it is not open yet.
        for (const std::optional<bool> xDirect : {std::optional<bool>(), std::optional(true), std::optional(false)}) {
            // All three states of xDirect must give the row's one expected answer.
            QCOMPARE(GraphicsChoice::glUnneeded({softwareAsked, gpuDevice, xDirect}, GraphicsChoice::forced(setting)),
                     unneeded);
        }
    }
};

ORELO_TEST_MAIN(TestGraphicsChoice)
#include "tst_graphicschoice.moc"
