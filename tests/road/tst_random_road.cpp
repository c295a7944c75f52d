// A random road through the real window. For each fixed seed a child process starts the
// application as the desktop road does (xcb under Xvfb, a loopback maker's service, loopback speech
// and model services, the fake Resolve module) and takes a few hundred random actions on whatever
// is shown and enabled: buttons, tabs, list rows and their remove controls, pickers, sliders, text
// fields, the sidebar and the account and update pages, keys outside text fields, wheel scrolls,
// window sizes (also between a press and its release), interviews dropped on the drop zone and the
// file dialog. The seed also picks the fixture: media at 25 fps or 29.97 drop-frame, a story
// answer of 1, 4 or 30 moments (with or without one the loudness check drops), and Resolve
// running, not running, or quitting during the walk.
//
// The seed fails on a crash or a sanitizer's report (the child dies), on a QML TypeError or
// ReferenceError or a warning of Qt's items and models about their use, on a wizard page that offers no control at all, on a start that is disabled
// without a visible reason, or on a results page whose figures differ from the kept story and
// the files written.
//
// Each child writes its actions to a log as it goes, so even a crash leaves the list behind; the
// parent prints the seed, the list and the end of the child's output. Replay one seed with
//   xvfb-run -a -s "-screen 0 2000x1200x24" tst_random_road --walk <seed> [--seconds <walk's length>]
// (QT_QPA_PLATFORM=xcb). A seed that ever failed stays in the table below.

#include "EndsWithTest.h"
#include "FakeHttpServer.h"
#include "RoadWindow.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "WizardFixture.h"

#include "OreloManagerApp.h"
#include "pipeline/ExportFolder.h"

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

#include <array>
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

// The fixture a seed walks with, picked by its own generator so that it does not shift the walk.
struct Scenario {
    enum class Resolve { running, absent, quits };
    bool dropFrame = false;
    int moments = 4;
    bool quietOne = false;
    Resolve resolve = Resolve::running;
    int resolveQuitsAt = 0; // the action before which Resolve quits

    static Scenario of(quint32 seed)
    {
        // The mixing constant is one under which the table's seeds between them walk every fixture.
        std::mt19937 pick(seed ^ 0x5bd1e9d1u);
        Scenario s;
        s.dropFrame = pick() % 2 == 0;
        s.moments = std::array{1, 4, 30}[pick() % 3];
        s.quietOne = pick() % 2 == 0;
        s.resolve = std::array{Resolve::running, Resolve::absent, Resolve::quits}[pick() % 3];
        s.resolveQuitsAt = 10 + static_cast<int>(pick() % 40);
        return s;
    }
    QString describe() const
    {
        return QStringLiteral("%1 media, %2 moment%3%4, %5")
            .arg(dropFrame ? QStringLiteral("29.97 drop-frame") : QStringLiteral("25 fps"))
            .arg(moments)
            .arg(moments == 1 ? QString() : QStringLiteral("s"))
            .arg(quietOne ? QStringLiteral(" and a quiet one") : QString())
            .arg(resolve == Resolve::running ? QStringLiteral("Resolve running")
                 : resolve == Resolve::absent ? QStringLiteral("no Resolve")
                                              : QStringLiteral("Resolve quits before action %1").arg(resolveQuitsAt));
    }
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
    // Qt's items and models saying a view used them wrongly: a list's delegates asked for rows its
    // model no longer has, focus taken from the item that holds it.
    if (type == QtWarningMsg
        && (message.contains(QLatin1String("DelegateModel::")) || message.contains(QLatin1String("QQuickItem:"))
            || message.contains(QLatin1String("index out range"))))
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
    Walk(quint32 seed, QString logPath, int seconds)
        : m_seed(seed)
        , m_seconds(seconds)
        , m_random(seed)
        , m_scenario(Scenario::of(seed))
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
    // A press on a control, the window resized before the release.
    void resizeWhilePressed(const QList<Target>& all);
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
    // Whether every start that is shown disabled says why beside it.
    bool checkStartsSayWhy();
    // Whether the results page's figures are those of the kept story and of the files written.
    bool checkFigures();
    // Checks `problem` (empty: none) until it clears, for as long as a page may take to settle.
    bool holds(const std::function<QString()>& problem);

    quint32 m_seed;
    int m_seconds;
    std::mt19937 m_random;
    Scenario m_scenario;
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
    // A newer plugin than any installed, so the update page offers one (its package is not served).
    m_service.setDefault("GET", QStringLiteral("/api/v1/version"),
                         FakeHttpServer::json(QJsonObject{
                             {QStringLiteral("version"), QStringLiteral("9.9.0")},
                             {QStringLiteral("download_url"), m_service.baseUrl() + QStringLiteral("/downloads/orelo-plugin-9.9.0.zip")},
                             {QStringLiteral("release_notes"), QStringLiteral("Faster mining.")}}));
    QVERIFY(QDir().mkpath(QDir::home().filePath(QStringLiteral(".orelo"))));
    // A sign-in is kept with the service that gave it: this one.
    TestFiles::write(QDir::home().filePath(QStringLiteral(".orelo/token.json")),
                     R"({"token":"road-token","name":"Ada","email":"ada@example.com","service":"http://127.0.0.1:)"
                         + QByteArray::number(m_service.port()) + R"("})");

    m_fixture.reset();
    if (m_scenario.dropFrame)
        m_fixture.useDropFrameLaugh();
    if (m_scenario.resolve != Scenario::Resolve::absent)
        m_fixture.resolveWithInterviews(QStringLiteral("Harbour Interviews"));
    m_fixture.serveManyMoments(m_scenario.moments, m_scenario.quietOne);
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
    std::printf("walking seed %u: %s\n", m_seed, qPrintable(m_scenario.describe()));
    std::fflush(stdout);
    qInstallMessageHandler(nullptr);
    previousHandler = qInstallMessageHandler(watchMessages);
    m_clock.start();
    note(QStringLiteral("fixture: ") + m_scenario.describe());
    for (m_step = 1; m_step <= kActions; ++m_step) {
        if (m_clock.elapsed() > m_seconds * 1000) {
            note(QStringLiteral("stopped by the clock"));
            return;
        }
        if (m_scenario.resolve == Scenario::Resolve::quits && m_step == m_scenario.resolveQuitsAt) {
            note(QStringLiteral("Resolve quits"));
            m_fixture.resolveStopped();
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
        if (roll < 52)
            pressSomething(everything());
        else if (roll < 58)
            moveSlider(everything());
        else if (roll < 66)
            typeSomething(everything());
        else if (roll < 74)
            pressKey();
        else if (roll < 77)
            resize(everything);
        else if (roll < 79)
            resizeWhilePressed(everything());
        else if (roll < 85)
            scrollSomething(everything());
        else if (roll < 90)
            dropInterviews();
        else
            pause();
    }
    settle();
    if (!scriptErrors().isEmpty()) {
        fail(QStringLiteral("script error: ") + scriptErrors().join(QStringLiteral("\n")));
        return false;
    }
    return checkWayOn() && checkStartsSayWhy() && checkFigures();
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

// A key as someone working from the keyboard presses it, on whatever has the focus; out of a text
// field first (typing is typeSomething's), with Tab as such a person would leave it.
void Walk::pressKey()
{
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* name;
        const char* text;
    };
    static const Key keys[] = {
        {Qt::Key_Tab, Qt::NoModifier, "Tab", "\t"},         {Qt::Key_Tab, Qt::NoModifier, "Tab", "\t"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "Shift+Tab", ""}, {Qt::Key_Space, Qt::NoModifier, "Space", " "},
        {Qt::Key_Return, Qt::NoModifier, "Return", "\r"},     {Qt::Key_Enter, Qt::KeypadModifier, "Enter", "\r"},
        {Qt::Key_Escape, Qt::NoModifier, "Escape", ""},       {Qt::Key_Delete, Qt::NoModifier, "Delete", ""},
        {Qt::Key_Up, Qt::NoModifier, "Up", ""},               {Qt::Key_Down, Qt::NoModifier, "Down", ""},
        {Qt::Key_Left, Qt::NoModifier, "Left", ""},           {Qt::Key_Right, Qt::NoModifier, "Right", ""},
        {Qt::Key_A, Qt::NoModifier, "a", "a"},                {Qt::Key_M, Qt::NoModifier, "m", "m"},
        {Qt::Key_X, Qt::NoModifier, "x", "x"},
    };
    const auto inTextField = [&] {
        QQuickItem* focus = window()->activeFocusItem();
        return focus && kindOf(focus) == Kind::Text;
    };
    for (int tabs = 0; tabs < 6 && inTextField(); ++tabs) {
        note(QStringLiteral("key Tab, out of %1").arg(describe(window()->activeFocusItem())));
        QTest::keyClick(window(), Qt::Key_Tab);
    }
    if (inTextField()) {
        note(QStringLiteral("the focus stays in %1").arg(describe(window()->activeFocusItem())));
        return;
    }
    const Key& key = keys[below(static_cast<int>(std::size(keys)))];
    QQuickItem* focus = window()->activeFocusItem();
    note(QStringLiteral("key %1 on %2").arg(QLatin1String(key.name), focus ? describe(focus) : QStringLiteral("nothing")));
    QTest::sendKeyEvent(QTest::Press, window(), key.key, QString::fromLatin1(key.text), key.modifiers);
    QTest::sendKeyEvent(QTest::Release, window(), key.key, QString::fromLatin1(key.text), key.modifiers);
}

void Walk::resizeWhilePressed(const QList<Target>& all)
{
    QList<Target> presses;
    for (const Target& t : all) {
        if (t.kind == Kind::Press || t.kind == Kind::Slider)
            presses.append(t);
    }
    if (presses.isEmpty()) {
        note(QStringLiteral("nothing to press"));
        return;
    }
    QQuickItem* item = anyOf(presses);
    if (!item)
        return;
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    const QSize size(900 + below(1021), 600 + below(481));
    note(QStringLiteral("press %1, resize to %2x%3, release").arg(describe(item)).arg(size.width()).arg(size.height()));
    QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, at);
    window()->resize(size);
    if (!QTest::qWaitFor([&] { return window()->size() == size; }, 2000))
        note(QStringLiteral("the window stays %1x%2").arg(window()->width()).arg(window()->height()));
    settle();
    QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, at);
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

bool Walk::holds(const std::function<QString()>& problem)
{
    if (problem().isEmpty())
        return true;
    if (QTest::qWaitFor([&] { return problem().isEmpty(); }, 3000))
        return true;
    const QString why = problem();
    if (why.isEmpty())
        return true;
    fail(why);
    return false;
}

bool Walk::checkStartsSayWhy()
{
    return holds([&]() -> QString {
        QQuickItem* page = settledPage();
        if (!page)
            return {};
        QList<QQuickItem*> starts;
        bool reasonShown = false;
        collect(page, [&](QObject* o) {
            auto* item = qobject_cast<QQuickItem*>(o);
            if (!item)
                return true;
            if (!item->isVisible() || item->opacity() < 0.01)
                return false;
            const QString name = item->objectName();
            if (name == QLatin1String("startButton") && !item->isEnabled())
                starts.append(item);
            if ((name == QLatin1String("startProblem") || name == QLatin1String("startReason"))
                && !item->property("text").toString().trimmed().isEmpty())
                reasonShown = true;
            return true;
        });
        if (starts.isEmpty() || reasonShown)
            return {};
        return QStringLiteral("%1 is disabled and nothing on %2 says why").arg(describe(starts.first()), page->objectName());
    });
}

QString minutesAndSeconds(double seconds)
{
    const auto whole = static_cast<qint64>(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The cues of an SRT file: its timing lines.
int srtCues(const QString& path)
{
    int cues = 0;
    for (const QString& line : TestFiles::readText(path).split(QLatin1Char('\n')))
        cues += line.contains(QLatin1String(" --> ")) ? 1 : 0;
    return cues;
}

bool Walk::checkFigures()
{
    return holds([&]() -> QString {
        QQuickItem* page = settledPage();
        if (!page || page->objectName() != QLatin1String("donePage"))
            return {};
        QQuickItem* countLine = findItem(page, QStringLiteral("countLine"));
        if (!countLine)
            return {};
        const std::optional<QList<StorySegment>> kept = ExportFolder::readSegments();
        if (!kept)
            return {};
        double seconds = 0;
        for (const StorySegment& s : *kept)
            seconds += s.endTime - s.startTime;
        QStringList wrong;
        const QString line = QStringLiteral("%1 story moments  %2").arg(kept->size()).arg(minutesAndSeconds(seconds));
        if (countLine->property("text").toString() != line)
            wrong.append(QStringLiteral("the count line says \"%1\", the kept story \"%2\"")
                             .arg(countLine->property("text").toString(), line));
        const auto tile = [&](const QString& label) {
            QQuickItem* entry = findItem(page, QStringLiteral("stat_") + label);
            QQuickItem* value = entry ? findItem(entry, QStringLiteral("statValue")) : nullptr;
            return value ? std::optional(value->property("text").toString()) : std::nullopt;
        };
        if (const auto segments = tile(QStringLiteral("Segments")); segments && *segments != QString::number(kept->size()))
            wrong.append(QStringLiteral("Segments %1 of %2 kept").arg(*segments).arg(kept->size()));
        if (const auto duration = tile(QStringLiteral("Duration")); duration && *duration != minutesAndSeconds(seconds))
            wrong.append(QStringLiteral("Duration %1, the kept story %2").arg(*duration, minutesAndSeconds(seconds)));
        auto* pipeline = page->property("pipeline").value<QObject*>();
        const QVariant folder = pipeline ? pipeline->property("lastExportDir") : QVariant();
        if (folder.typeId() == QMetaType::QString && !folder.toString().isEmpty()) {
            const QString srt = folder.toString() + QStringLiteral("/subtitles.srt");
            const int cues = QFileInfo::exists(srt) ? srtCues(srt) : 0;
            if (const auto subtitles = tile(QStringLiteral("Subtitles")); subtitles && *subtitles != QString::number(cues))
                wrong.append(QStringLiteral("Subtitles %1, %2 cues in %3").arg(*subtitles).arg(cues).arg(srt));
        }
        return wrong.isEmpty() ? QString() : QStringLiteral("results figures: ") + wrong.join(QStringLiteral("; "));
    });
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
    // A replay may walk longer than the test command does.
    const qsizetype secondsAt = args.indexOf(QStringLiteral("--seconds"));
    const int seconds = secondsAt >= 0 ? args.value(secondsAt + 1).toInt() : kWalkSeconds;
    QApplication app(argc, argv);
    QCoro::Qml::registerTypes();
    Walk walk(seed, log, seconds > 0 ? seconds : kWalkSeconds);
    QTEST_SET_MAIN_SOURCE_PATH
    // A crash is left to the sanitizers, whose report says more than a debugger's stacks.
    return QTest::qExec(&walk, QStringList{args.first(), QStringLiteral("-nocrashhandler")});
}

#include "tst_random_road.moc"
