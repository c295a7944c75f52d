// A random road through the real window. For each fixed seed a child process starts the
// application as the desktop road does (xcb under Xvfb, a loopback maker's service, loopback speech
// and model services, the fake Resolve module) and takes a few hundred random actions on whatever
// is shown and enabled: buttons, tabs, list rows and their remove controls, pickers, sliders, text
// fields, the sidebar, keys, wheel scrolls, window sizes, interviews dropped on the drop zone and
// the file dialog. The seed fails on a crash or a sanitizer's report (the child dies), on a QML
// TypeError or ReferenceError, or on a wizard page that offers no control at all.
//
// Each child writes its actions to a log as it goes, so even a crash leaves the list behind; the
// parent prints the seed, the list and the end of the child's output. Replay one seed with
//   xvfb-run -a -s "-screen 0 2000x1200x24" tst_random_road --walk <seed>
// (QT_QPA_PLATFORM=xcb). A seed that ever failed stays in the table below.

#include "EndsWithTest.h"
#include "FakeHttpServer.h"
#include "RoadWindow.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "WizardFixture.h"

#include "OreloManagerApp.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoro/QCoroQml>

#include <cstdio>
#include <functional>
#include <random>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

using RoadWindow::collect;
using RoadWindow::findItem;
using RoadWindow::openFileDialog;

namespace {

// Seeds walked by the test command; each seed that once failed stays, with what it found. CMake
// reads the table (rows that begin "    {<seed>,") to give each seed a test of its own.
struct Seed {
    quint32 seed;
    const char* found; // what it found when it failed; "" for a seed that never did
};
const Seed kSeeds[] = {
    {4, "\"Clear All\" on the file list crashed in the page's layouts (rows arranged after they were deleted)"},
    {11, "leaving the wizard while a page was being made: ReferenceError in the page's callback"},
    {23, "the walk's own gap: controls with tap handlers were not counted as a way on"},
    {37, ""},
    {4099, "the walk's own gap: controls with tap handlers were not counted as a way on"},
    {7, "a recent mine deleted while the setup page's columns eased to the Resolve source crashed in the "
        "recent mines' layout (its deleted row arranged)"},
};

constexpr int kActions = 300;
// A walk stops after this long even when its actions are not all taken, so a slow machine keeps
// the test bounded.
constexpr int kWalkSeconds = 30;
// How long the parent waits for a walk's process, start-up and way out included: on a loaded
// machine the window's start alone can take a minute. Under the test's time limit (300 s), so a
// walk that hangs is still reported with its actions.
constexpr int kChildSeconds = 240;

// ---- the walk (child process) ----

QStringList& scriptErrors()
{
    static QStringList errors;
    return errors;
}
QtMessageHandler previousHandler = nullptr;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg)
        && (message.contains(QLatin1String("TypeError")) || message.contains(QLatin1String("ReferenceError"))))
        scriptErrors().append(message);
    // A component a view could not make: its item is missing from the window.
    if (type == QtWarningMsg
        && (message.contains(QLatin1String("QQmlComponent: Component is not ready"))
            || message.contains(QLatin1String("Cannot instantiate bound component"))))
        scriptErrors().append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

enum class Kind { Press, Slider, Text, Scroller };

struct Target {
    QPointer<QQuickItem> item;
    Kind kind;
};

// What a person can aim at: a button of any kind, a mouse area or tap handler, a picker, a slider,
// an editable text, or something that scrolls.
std::optional<Kind> kindOf(QQuickItem* item)
{
    if (item->inherits("QQuickSlider") || item->inherits("QQuickRangeSlider"))
        return Kind::Slider;
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox"))
        return Kind::Press;
    // A tap handler makes its item a control.
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickTapHandler") && child->property("enabled").toBool())
            return Kind::Press;
    }
    if (item->inherits("QQuickMouseArea"))
        return (item->property("acceptedButtons").toInt() & Qt::LeftButton) ? std::optional(Kind::Press) : std::nullopt;
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        return item->property("readOnly").toBool() ? std::nullopt : std::optional(Kind::Text);
    if (item->inherits("QQuickFlickable")) {
        const bool scrolls = item->property("contentHeight").toDouble() > item->height() + 1
                             || item->property("contentWidth").toDouble() > item->width() + 1;
        return scrolls ? std::optional(Kind::Scroller) : std::nullopt;
    }
    return std::nullopt;
}

// Every shown and enabled target below `root` (hidden, disabled or transparent branches left out);
// with `reachable`, only those whose middle lies in the window and inside every clipping parent.
QList<Target> targetsBelow(QQuickItem* root, bool reachable)
{
    QList<Target> out;
    if (!root)
        return out;
    QQuickWindow* window = root->window();
    collect(root, [&](QObject* o) {
        auto* item = qobject_cast<QQuickItem*>(o);
        if (!item)
            return true;
        if (!item->isVisible() || !item->isEnabled() || item->opacity() < 0.01)
            return false;
        const std::optional<Kind> kind = kindOf(item);
        if (!kind || item->width() < 1 || item->height() < 1)
            return true;
        if (reachable) {
            const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            if (!window || !QRectF(QPointF(0, 0), window->size()).contains(middle))
                return true;
            for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
                if (p->clip() && !p->mapRectToScene(QRectF(0, 0, p->width(), p->height())).contains(middle))
                    return true;
            }
        }
        out.append({item, *kind});
        return true;
    });
    return out;
}

// "removeFile in fileRow0 < dropZone < setupPage", or the control's kind and text.
QString describe(QQuickItem* item)
{
    if (!item)
        return QStringLiteral("(gone)");
    QString own = item->objectName();
    if (own.isEmpty()) {
        own = QString::fromLatin1(item->metaObject()->className()).section(QLatin1String("_QML"), 0, 0);
        const QString text = item->property("text").toString().simplified();
        if (!text.isEmpty())
            own += QStringLiteral(" \"%1\"").arg(text.left(30));
    }
    QStringList around;
    for (QQuickItem* p = item->parentItem(); p && around.size() < 3; p = p->parentItem()) {
        if (!p->objectName().isEmpty())
            around.append(p->objectName());
    }
    return around.isEmpty() ? own : own + QStringLiteral(" in ") + around.join(QStringLiteral(" < "));
}

const std::pair<const char*, QString> kTexts[] = {
    {"plain", QStringLiteral("Harbour interview, take two")},
    {"long", QStringLiteral("the tide came in slowly and nobody on the quay said a word ").repeated(6)},
    {"emoji", QStringLiteral("Fischer \U0001F3A3 \u00DCn\u00EFc\u00F6d\u00E9 \u4F60\u597D \U0001F469\u200D\U0001F469\u200D\U0001F467 \u2702\uFE0F")},
    {"markup", QStringLiteral("<b>bold</b> <i>it</i> &amp; <img src=\"x.png\"> <a href=\"x\">link</a> %1 ${x} \\n")},
};

class Walk : public QObject {
    Q_OBJECT
public:
    // Without a log file the actions go to the standard error as they are taken.
    Walk(quint32 seed, QString logPath)
        : m_seed(seed)
        , m_random(seed)
        , m_log(std::move(logPath))
    {
        m_clock.start();
    }

private slots:
    void initTestCase();
    void walk();

private:
    QQuickWindow* window() const;
    QQuickItem* root() const { return window()->contentItem(); }
    int below(int n) { return static_cast<int>(m_random() % static_cast<quint32>(n)); }
    void note(const QString& line);
    void fail(const QString& why);
    // The targets of one kind; `none` goes to the log when there is none.
    QList<Target> ofKind(const QList<Target>& all, Kind kind, const QString& none);
    QQuickItem* anyOf(const QList<Target>& targets) { return targets.at(below(static_cast<int>(targets.size()))).item; }

    // One random action; false when the walk must stop (it failed).
    bool act();
    void pressSomething(const QList<Target>& all);
    void moveSlider(const QList<Target>& all);
    void typeSomething(const QList<Target>& all);
    void pressKey();
    // Half the time a click follows at once, before the window has drawn its new size: what the
    // click removes goes in the same frame as the layouts take the new width.
    void resize(const std::function<QList<Target>()>& targets);
    void scrollSomething(const QList<Target>& all);
    void dropInterviews();
    void answerFileDialog(QFileDialog* dialog);
    void signInWithToken();
    void typeText(const QString& text);
    void pause();
    // Until the window has drawn what the last action did.
    void settle();
    // Where the walk is: the wizard page shown, or which view holds the window.
    QString where() const;
    // The wizard page shown, when it is settled; null otherwise.
    QQuickItem* settledPage() const;
    // Whether what is shown leaves a way on.
    bool checkWayOn();

    quint32 m_seed;
    std::mt19937 m_random;
    QString m_log;
    int m_step = 0;
    QElapsedTimer m_clock; // since the walk began
    WizardFixture m_fixture;
    FakeHttpServer m_service;
    OreloManagerApp m_app;
};

QQuickWindow* Walk::window() const
{
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->objectName() == QLatin1String("mainWindow"))
            return quick;
    }
    return nullptr;
}

QString Walk::where() const
{
    QQuickItem* mine = window() ? findItem(root(), QStringLiteral("mineView")) : nullptr;
    auto* page = mine ? mine->property("currentPage").value<QQuickItem*>() : nullptr;
    return page ? page->objectName() : mine ? QString() : QStringLiteral("no wizard");
}

void Walk::note(const QString& line)
{
    // Each line says which wizard page was shown when it was taken.
    const QByteArray text = QStringLiteral("%1. %2 s [%3] %4\n")
                                .arg(m_step)
                                .arg(static_cast<double>(m_clock.elapsed()) / 1000, 0, 'f', 2)
                                .arg(where(), line)
                                .toUtf8();
    if (m_log.isEmpty()) {
        std::fputs(text.constData(), stderr);
        return;
    }
    QFile file(m_log);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(text);
}

void Walk::fail(const QString& why)
{
    note(QStringLiteral("FAILED: ") + why);
    // What the window showed, beside the log.
    if (!m_log.isEmpty() && window())
        window()->grabWindow().save(m_log + QStringLiteral(".png"));
    QFAIL(qPrintable(why));
}

void Walk::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    if (!m_log.isEmpty())
        QFile::remove(m_log);
    // No desktop, no browser, no file manager, no sound server: whatever the window asks of the
    // desktop fails quietly or is written down.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "XDG_SESSION_DESKTOP", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"})
        qunsetenv(name);
    qputenv("BROWSER", QFile::encodeName(QDir::home().filePath(QStringLiteral("road-browser"))));
    QVERIFY(TestFiles::writeExecutable(QDir::home().filePath(QStringLiteral("road-browser")),
                                       "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/browser-opened.txt\"\n"));
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(QDir::home().filePath(QStringLiteral(".no-pulse"))));

    // Signed in already: the stored token is checked against the loopback service, which takes
    // any token (so a token typed after a sign-out signs in again).
    QVERIFY(m_service.isListening());
    qputenv("ORELO_SERVICE_URL", m_service.baseUrl().toUtf8());
    RoadWindow::serveAccount(m_service);
    QVERIFY(QDir().mkpath(QDir::home().filePath(QStringLiteral(".orelo"))));
    TestFiles::write(QDir::home().filePath(QStringLiteral(".orelo/token.json")),
                     R"({"token":"road-token","name":"Ada","email":"ada@example.com"})");

    m_fixture.reset();
    m_fixture.resolveWithInterviews(QStringLiteral("Harbour Interviews"));
    m_fixture.serveFourMoments();
    // More saved mines than the setup page lists, so a walk can delete rows down to an empty list.
    m_fixture.saveProject(QStringLiteral("Earlier Mine"), 1.7e9, 3, 5);
    m_fixture.saveProject(QStringLiteral("Workshop"), 1.7e9 + 100, 0, 7.5);
    m_fixture.saveProject(QStringLiteral("Old boats"), 1.7e9 + 200, 2, 10, QStringLiteral("campfire"));
    m_fixture.saveProject(QStringLiteral("Night shift"), 1.7e9 + 300, 4, 3);

    QVERIFY(!m_app.start(*qApp).has_value());
    QVERIFY(window());
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QVERIFY2(QTest::qWaitFor([&] { return findItem(root(), QStringLiteral("mineView")) != nullptr; }, 30000),
             "signed in with the stored token");
}

void Walk::walk()
{
    std::printf("walking seed %u\n", m_seed);
    std::fflush(stdout);
    qInstallMessageHandler(nullptr);
    previousHandler = qInstallMessageHandler(watchMessages);
    m_clock.start();
    for (m_step = 1; m_step <= kActions; ++m_step) {
        if (m_clock.elapsed() > kWalkSeconds * 1000) {
            note(QStringLiteral("stopped by the clock"));
            return;
        }
        if (!act() || QTest::currentTestFailed())
            return;
    }
    note(QStringLiteral("walked to the end in %1 s").arg(static_cast<double>(m_clock.elapsed()) / 1000, 0, 'f', 1));
}

bool Walk::act()
{
    if (QFileDialog* dialog = openFileDialog()) {
        answerFileDialog(dialog);
    } else if (findItem(root(), QStringLiteral("signInView")) && below(2) == 0) {
        signInWithToken();
    } else {
        const int roll = below(100);
        const auto everything = [&] {
            // With a popup open, the clicks go mostly to it (a click beside it closes it).
            QQuickItem* overlay = nullptr;
            for (QQuickItem* child : root()->childItems()) {
                if (child->inherits("QQuickOverlay"))
                    overlay = child;
            }
            bool popupOpen = false;
            if (overlay) {
                for (QQuickItem* child : overlay->childItems())
                    popupOpen = popupOpen || child->isVisible();
            }
            return targetsBelow(popupOpen && below(100) < 85 ? overlay : root(), true);
        };
        if (roll < 55)
            pressSomething(everything());
        else if (roll < 62)
            moveSlider(everything());
        else if (roll < 71)
            typeSomething(everything());
        else if (roll < 77)
            pressKey();
        else if (roll < 81)
            resize(everything);
        else if (roll < 87)
            scrollSomething(everything());
        else if (roll < 91)
            dropInterviews();
        else
            pause();
    }
    settle();
    if (!scriptErrors().isEmpty()) {
        fail(QStringLiteral("script error: ") + scriptErrors().join(QStringLiteral("\n")));
        return false;
    }
    return checkWayOn();
}

// The frame after an action is where its layouts are arranged and its items drawn (and where a
// row deleted under a layout shows); the next action waits for it rather than for a set time.
void Walk::settle()
{
    QQuickWindow* shown = window();
    if (!shown)
        return;
    bool drawn = false;
    const QMetaObject::Connection swapped = connect(shown, &QQuickWindow::frameSwapped, this, [&] { drawn = true; });
    shown->update();
    if (!QTest::qWaitFor([&] { return drawn; }, 2000))
        note(QStringLiteral("no frame drawn within 2 s"));
    disconnect(swapped);
}

// A person who stops to look: running work goes on (a run reaches its review, dropped files are
// probed) until the page changes or the pause ends. A run's processing page gets longer.
void Walk::pause()
{
    const QString before = where();
    const bool running = before == QLatin1String("processingPage");
    const int ms = running ? 3000 : 30 + below(300);
    note(QStringLiteral("pause, at most %1 ms").arg(ms));
    if (QTest::qWaitFor([&] { return where() != before; }, ms))
        note(QStringLiteral("the page changed"));
}

QList<Target> Walk::ofKind(const QList<Target>& all, Kind kind, const QString& none)
{
    QList<Target> of;
    for (const Target& t : all) {
        if (t.kind == kind)
            of.append(t);
    }
    if (of.isEmpty())
        note(none);
    return of;
}

void Walk::pressSomething(const QList<Target>& all)
{
    QList<Target> presses = ofKind(all, Kind::Press, QStringLiteral("nothing to press"));
    if (presses.isEmpty())
        return;
    QQuickItem* item = anyOf(presses);
    // Signing out drops every view behind the sign-in and the way back in takes seconds of the
    // walk's time; a person does it now and then, not once in every few clicks on the account page.
    if (item && item->objectName() == QLatin1String("signOutButton") && presses.size() > 1 && below(4) != 0) {
        presses.removeIf([](const Target& t) { return t.item && t.item->objectName() == QLatin1String("signOutButton"); });
        item = anyOf(presses);
    }
    if (!item)
        return;
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    note(QStringLiteral("click %1 at %2,%3").arg(describe(item)).arg(qRound(at.x())).arg(qRound(at.y())));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
}

void Walk::moveSlider(const QList<Target>& all)
{
    const QList<Target> sliders = ofKind(all, Kind::Slider, QStringLiteral("no slider"));
    if (sliders.isEmpty())
        return;
    QQuickItem* slider = anyOf(sliders);
    if (!slider)
        return;
    const double along = below(101) / 100.0;
    const QPoint from = slider->mapToScene(QPointF(slider->width() / 2, slider->height() / 2)).toPoint();
    const QPoint to = slider->mapToScene(QPointF(slider->width() * along, slider->height() / 2)).toPoint();
    note(QStringLiteral("drag %1 to %2%").arg(describe(slider)).arg(qRound(along * 100)));
    QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(window(), (from + to) / 2);
    QTest::mouseMove(window(), to);
    QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, to);
}

void Walk::typeSomething(const QList<Target>& all)
{
    const QList<Target> fields = ofKind(all, Kind::Text, QStringLiteral("no text field"));
    if (fields.isEmpty())
        return;
    QQuickItem* field = anyOf(fields);
    if (!field)
        return;
    const auto& [kind, text] = kTexts[below(static_cast<int>(std::size(kTexts)))];
    const bool replace = below(2) == 0;
    const bool submit = below(3) == 0;
    note(QStringLiteral("type %1 text into %2%3%4")
             .arg(QLatin1String(kind), describe(field), replace ? QStringLiteral(", replacing") : QString(),
                  submit ? QStringLiteral(", then Return") : QString()));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                      field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
    if (replace)
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
    typeText(text);
    if (submit)
        QTest::keyClick(window(), Qt::Key_Return);
}

// Key by key through the window system's road, a whole character (emoji and joiners included) at
// a time, as a keyboard or an input method sends it. Past its first words a long text goes a
// word at a time, as an input method commits it: the field sees the same text for far fewer events.
void Walk::typeText(const QString& text)
{
    constexpr int keyByKey = 24;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (graphemes.position() > keyByKey && graphemes.position() < text.size()
            && !text.at(graphemes.position() - 1).isSpace())
            continue;
        const QString piece = text.mid(from, graphemes.position() - from);
        from = graphemes.position();
        const QChar first = piece.at(0);
        const Qt::Key key = piece.size() == 1 && first.unicode() < 0x7f ? Qt::Key(first.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, window(), key, piece, Qt::NoModifier);
    }
}

void Walk::pressKey()
{
    static const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_Escape, "Escape"}, {Qt::Key_Escape, "Escape"}, {Qt::Key_Escape, "Escape"}, {Qt::Key_Return, "Return"},
        {Qt::Key_Tab, "Tab"},       {Qt::Key_Down, "Down"},     {Qt::Key_Up, "Up"},         {Qt::Key_Space, "Space"},
    };
    const auto& [key, name] = keys[below(static_cast<int>(std::size(keys)))];
    note(QStringLiteral("key %1").arg(QLatin1String(name)));
    QTest::keyClick(window(), key);
}

void Walk::resize(const std::function<QList<Target>()>& targets)
{
    const QSize size(900 + below(1021), 600 + below(481));
    const bool clickAtOnce = below(2) == 0;
    note(QStringLiteral("resize to %1x%2%3").arg(size.width()).arg(size.height())
             .arg(clickAtOnce ? QStringLiteral(" and click at once") : QString()));
    window()->resize(size);
    if (clickAtOnce) {
        pressSomething(targets());
        return;
    }
    if (!QTest::qWaitFor([&] { return window()->size() == size; }, 2000))
        note(QStringLiteral("the window stays %1x%2").arg(window()->width()).arg(window()->height()));
}

void Walk::scrollSomething(const QList<Target>& all)
{
    const QList<Target> scrollers = ofKind(all, Kind::Scroller, QStringLiteral("nothing scrolls"));
    if (scrollers.isEmpty())
        return;
    QQuickItem* scroller = anyOf(scrollers);
    if (!scroller)
        return;
    const int notches = (below(2) == 0 ? -1 : 1) * (1 + below(6));
    const QPointF at = scroller->mapToScene(QPointF(scroller->width() / 2, scroller->height() / 2));
    note(QStringLiteral("wheel %1 notches over %2").arg(notches).arg(describe(scroller)));
    QWheelEvent wheel(at, window()->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window(), &wheel);
}

// Interviews dragged in from a file manager (an XDND drag cannot be made here): the drop zone's
// own handler, as its DropArea calls it.
void Walk::dropInterviews()
{
    QQuickItem* page = settledPage();
    QQuickItem* zone = page ? findItem(page, QStringLiteral("dropZone")) : nullptr;
    if (!zone || !zone->isEnabled()) {
        note(QStringLiteral("no drop zone"));
        return;
    }
    const QStringList choices[] = {
        {m_fixture.river(), m_fixture.laugh()},
        {m_fixture.river()},
        {m_fixture.laugh(), m_fixture.river()},
        {m_fixture.textFile()},
        {m_fixture.brokenWav(), m_fixture.river()},
    };
    const QStringList& urls = choices[below(static_cast<int>(std::size(choices)))];
    QStringList names;
    for (const QString& url : urls)
        names.append(QUrl(url).fileName());
    note(QStringLiteral("drop %1").arg(names.join(QStringLiteral(", "))));
    QMetaObject::invokeMethod(page, "handleDrop", Q_ARG(QVariant, QVariant(urls)));
}

void Walk::answerFileDialog(QFileDialog* dialog)
{
    if (below(3) == 0) {
        note(QStringLiteral("file dialog: Escape"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
    }
    note(QStringLiteral("file dialog: choose both interviews"));
    dialog->setDirectory(QFileInfo(m_fixture.riverPath()).absolutePath());
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!name || !open) {
        fail(QStringLiteral("the file dialog has no name field or Open button"));
        return;
    }
    name->setText(QStringLiteral("\"%1\" \"%2\"").arg(QFileInfo(m_fixture.riverPath()).fileName(),
                                                      QFileInfo(m_fixture.laughPath()).fileName()));
    if (!QTest::qWaitFor([&] { return open->isEnabled(); }, 2000))
        note(QStringLiteral("file dialog: Open stays disabled"));
    QTest::mouseClick(open, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return openFileDialog() == nullptr; }, 5000))
        note(QStringLiteral("file dialog: still open"));
}

void Walk::signInWithToken()
{
    QQuickItem* field = findItem(root(), QStringLiteral("tokenField"));
    if (!field) {
        if (QQuickItem* toggle = findItem(root(), QStringLiteral("tokenToggle"))) {
            note(QStringLiteral("sign-in: open the token section"));
            QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                              toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
        } else {
            note(QStringLiteral("sign-in: no token section"));
        }
        return;
    }
    note(QStringLiteral("sign-in: type a token and submit"));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                      field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
    QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("road-token"));
    if (QQuickItem* submit = findItem(root(), QStringLiteral("tokenSubmitButton")))
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                          submit->mapToScene(QPointF(submit->width() / 2, submit->height() / 2)).toPoint());
}

QQuickItem* Walk::settledPage() const
{
    QQuickItem* mine = findItem(root(), QStringLiteral("mineView"));
    QQuickItem* area = mine ? findItem(mine, QStringLiteral("pageArea")) : nullptr;
    if (!area || area->property("busy").toBool() || !area->property("pageMaker").isNull())
        return nullptr;
    return mine->property("currentPage").value<QQuickItem*>();
}

// A wizard page must offer some control: a page of nothing but words leaves the editor only the
// sidebar. A page settling or building itself gets three seconds.
bool Walk::checkWayOn()
{
    const auto stuck = [&]() -> QQuickItem* {
        QQuickItem* page = settledPage();
        return page && targetsBelow(page, false).isEmpty() ? page : nullptr;
    };
    if (!stuck())
        return true;
    if (QTest::qWaitFor([&] { return !stuck(); }, 3000))
        return true;
    QQuickItem* page = stuck();
    fail(QStringLiteral("no way on from the page %1").arg(page ? page->objectName() : QString()));
    return false;
}

// ---- the seeds (parent process) ----

class RandomRoad : public QObject {
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
};

void RandomRoad::walk_data()
{
    QTest::addColumn<quint32>("seed");
    for (const Seed& s : kSeeds)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(s.seed))) << s.seed;
}

void RandomRoad::walk()
{
    QFETCH(quint32, seed);
    const QString log = QDir::temp().filePath(QStringLiteral("random-road-%1.log").arg(seed));
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    EndsWithTest::dieWithParent(child, SIGKILL);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--walk"), QString::number(seed),
                                                          QStringLiteral("--log"), log});
    QVERIFY(child.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();
    const bool ended = child.waitForFinished(kChildSeconds * 1000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    const bool passed = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!passed) {
        QStringList tail = output.split(QLatin1Char('\n'));
        if (tail.size() > 150)
            tail = tail.mid(tail.size() - 150);
        const QString why = !ended ? QStringLiteral("did not end")
                          : child.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                       : QStringLiteral("exit code %1").arg(child.exitCode());
        std::fprintf(stderr, "---- seed %u: the walk's output (end) ----\n%s\n---- seed %u: actions ----\n%s",
                     seed, qPrintable(tail.join(QLatin1Char('\n'))), seed, qPrintable(TestFiles::readText(log)));
        std::fprintf(stderr, "---- replay: %s --walk %u ----\n", qPrintable(QCoreApplication::applicationFilePath()), seed);
        QFAIL(qPrintable(QStringLiteral("seed %1 %2").arg(seed).arg(why)));
    }
    const QStringList steps = TestFiles::readText(log).trimmed().split(QLatin1Char('\n'));
    qInfo("seed %u: %s, %lld s in all", seed, qPrintable(steps.last()), static_cast<long long>(clock.elapsed() / 1000));
    QFile::remove(log);
}

} // namespace

int main(int argc, char* argv[])
{
    TestHome::install();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const qsizetype walkAt = args.indexOf(QStringLiteral("--walk"));
    if (walkAt < 0) {
        QCoreApplication app(argc, argv);
        RandomRoad road;
        QTEST_SET_MAIN_SOURCE_PATH
        return QTest::qExec(&road, argc, argv);
    }
    const quint32 seed = args.value(walkAt + 1).toUInt();
    const qsizetype logAt = args.indexOf(QStringLiteral("--log"));
    const QString log = logAt >= 0 ? args.value(logAt + 1) : QString();
    QApplication app(argc, argv);
    QCoro::Qml::registerTypes();
    Walk walk(seed, log);
    QTEST_SET_MAIN_SOURCE_PATH
    // A crash is left to the sanitizers, whose report says more than a debugger's stacks.
    return QTest::qExec(&walk, QStringList{args.first(), QStringLiteral("-nocrashhandler")});
}

#include "tst_random_road.moc"
