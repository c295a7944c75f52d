import QtQuick
import OreloManager
import QtQuick.Controls
import QtQuick.Layouts

// The frame of the plugin install and update tabs: the window background and a vertical scroller
// whose padded column holds the cards the page declares as its children.
Item {
    id: root

    default property alias cards: column.data

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        // The column's margin above, and a wider one below the last card.
        contentHeight: column.y + column.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: scroller.width - 48
            spacing: 20
        }
    }
}
