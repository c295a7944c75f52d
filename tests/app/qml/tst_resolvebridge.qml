import QtQuick
import QtTest
import OreloManager

// The setup page reads the bridge's published state.
TestCase {
    name: "ResolveBridge"

    ResolveBridge { id: bridge }

    function test_initialState() {
        compare(bridge.isConnected, false)
        compare(bridge.projectName, undefined)
        compare(bridge.timelines.count, 0)
        compare(bridge.currentTimeline, undefined)
        compare(bridge.statusMessage, "Not connected")
    }
}
