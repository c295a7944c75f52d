import QtQuick
import QtTest
import OreloTest

TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    function test_windowGeometry() {
        const component = Qt.createComponent("qrc:/OreloManager/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = component.createObject(null) as Window
        verify(window !== null)
        compare(window.width, 1100)
        compare(window.height, 750)
        compare(window.minimumWidth, 900)
        compare(window.minimumHeight, 600)
        // Shown once made, centred on its screen (give or take the frame a platform draws).
        verify(window.visible)
        fuzzyCompare(window.x, Screen.virtualX + (Screen.width - window.width) / 2, 4)
        fuzzyCompare(window.y, Screen.virtualY + (Screen.height - window.height) / 2, 4)
        if (Screenshots.folder !== "") {
            waitForRendering(window.contentItem)
            const shot = grabImage(window.contentItem)
            shot.save(Screenshots.folder + "/main_window.png")
        }
        window.close()
        window.destroy()
    }
}
