#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoro/QCoroQml>

Q_IMPORT_QML_PLUGIN(OreloManagerPlugin)

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("OreloManager"));
    QGuiApplication::setOrganizationName(QStringLiteral("OreloManager"));
    QGuiApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // Closing the last window ends the application.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // The tasks that the engine's invokables hand back, awaitable from QML with .then().
    QCoro::Qml::registerTypes();
    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/OreloManager/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
