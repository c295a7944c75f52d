// startup_bench's second floor: what every Qt Quick Controls program pays before its first frame.
// A QApplication, the Basic style, the application's bundled fonts (loaded the same way, by the
// same code) and an ApplicationWindow of the application's size and colour, reporting its first
// frame as the application does and leaving.
//
// With --text the window also draws the words and symbols of the application's first frame (the
// sign-in view's), each in the face, size and weight the application draws it in, so the
// application is measured against a floor that draws what it draws.
#include "FirstFrame.h"

#include "app/AppFonts.h"

#include <QApplication>
#include <QFont>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QVariantMap>

namespace {

// A face as the application's theme makes one: its design's family with the emoji face behind it.
QFont themed(const QString& family, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font(family);
    font.setFamilies({family, AppFonts::emoji()});
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// A face as a view sets one on the window's font.
QFont sized(QFont font, const QString& family, int pixels, QFont::Weight weight)
{
    font.setFamily(family);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The faces of the sign-in view's first frame, by the names the window below gives them.
QVariantMap firstFrameFaces()
{
    const QFont window = QGuiApplication::font();
    QFont word = sized(window, AppFonts::serif(), 32, QFont::Bold);
    word.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    return {{QStringLiteral("body"), QVariant::fromValue(themed(AppFonts::sans(), 14))},
            {QStringLiteral("word"), QVariant::fromValue(word)},
            {QStringLiteral("title"), QVariant::fromValue(themed(AppFonts::serif(), 28, QFont::DemiBold))},
            {QStringLiteral("subheadline"), QVariant::fromValue(themed(AppFonts::sans(), 13))},
            {QStringLiteral("caption"), QVariant::fromValue(themed(AppFonts::sans(), 12))},
            {QStringLiteral("button"), QVariant::fromValue(sized(themed(AppFonts::sans(), 14), AppFonts::sans(), 15, QFont::DemiBold))},
            {QStringLiteral("globe"), QVariant::fromValue(sized(window, AppFonts::icons(), 15, QFont::Medium))},
            {QStringLiteral("key"), QVariant::fromValue(sized(window, AppFonts::icons(), 12, window.weight()))}};
}

constexpr char plainWindow[] = R"(import QtQuick
import QtQuick.Controls
ApplicationWindow { width: 1100; height: 750; visible: true; color: "#1a1612" }
)";

// The sign-in view's words and symbols (its globe and key glyphs), in its colours.
constexpr char windowWithText[] = R"(import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 1100; height: 750; visible: true; color: "#1a1612"
    font: faces.body
    Column {
        anchors.centerIn: parent
        spacing: 24
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "ORELO"; font: faces.word; color: "#e8440a" }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Welcome to Orelo"; font: faces.title; color: "#f5e6c8" }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Sign in to manage your plugin and credits"; font: faces.subheadline; color: "#a89880" }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            Text { text: "\ue80b"; font: faces.globe; color: "white" }
            Text { text: "Sign in with Google"; font: faces.button; color: "white" }
        }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "or"; font: faces.caption; color: "#a89880" }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Text { text: "\ue0da"; font: faces.key; color: "#a89880" }
            Text { text: "Sign in with token"; font: faces.subheadline; color: "#a89880" }
        }
    }
}
)";

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const bool withText = QApplication::arguments().contains(QStringLiteral("--text"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    AppFonts::load();
    if (withText) {
        engine.rootContext()->setContextProperty(QStringLiteral("faces"), firstFrameFaces());
        engine.loadData(windowWithText);
    } else {
        engine.loadData(plainWindow);
    }
    if (!quitAfterFirstFrame(engine))
        return 1;
    return QApplication::exec();
}
