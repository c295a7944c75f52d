import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    function test_windowGeometry() {
        const component = Qt.createComponent("qrc:/OreloManager/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = component.createObject(null)
        verify(window !== null)
        compare(window.width, 1100)
        compare(window.height, 750)
        compare(window.minimumWidth, 900)
        compare(window.minimumHeight, 600)
        if (screenshotDir !== "") {
            waitForRendering(window.contentItem)
            const shot = grabImage(window.contentItem)
            shot.save(screenshotDir + "/main_window.png")
        }
        window.close()
        window.destroy()
    }
}
