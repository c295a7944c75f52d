import QtQuick
import QtQuick.Layouts
import OreloManager

// A compact, slightly tilted card of one segment on the map, with play and trash buttons while
// the pointer is over it.
Item {
    id: root

    required property var segment
    required property int index
    property color chapterColor: Theme.textMuted
    property bool isPlaying: false

    signal play()
    signal remove()

    property bool isHovered: hover.hovered
    readonly property bool keyboardInside: playPress.activeFocus || trashPress.activeFocus
    // Hands the keyboard focus to this card's trash button, with its ring.
    function focusTrash() {
        trashPress.forceActiveFocus(Qt.TabFocusReason)
    }
    // The buttons show while the pointer is over the card or the keyboard is on one of them.
    readonly property bool showsButtons: isHovered || keyboardInside
    // Drawn once when the card appears, uniform over [-2, 2] degrees.
    property real tilt: 0
    Component.onCompleted: tilt = Math.random() * 4 - 2

    readonly property string mainText: segment.translation !== "" ? segment.translation : segment.transcript

    width: 180
    implicitHeight: column.implicitHeight + 20
    height: implicitHeight
    rotation: tilt

    HoverHandler { id: hover }

    Shadow {
        objectName: "mapCardShadow"
        anchors.fill: parent
        cornerRadius: 12
        color: Qt.rgba(0, 0, 0, root.isHovered ? 0.2 : 0.1)
        blur: root.isHovered ? 12 : 6
        offsetY: root.isHovered ? 6 : 3
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        Behavior on blur { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        Behavior on offsetY { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.cardBg
    }
    GradientRect {
        anchors.fill: parent
        radius: 12
        gradient: Theme.subtleGradient
    }
    Rectangle {
        objectName: "mapCardOutline"
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: root.isPlaying ? 1.5 : 0.5
        border.color: root.isPlaying ? Theme.opacity(root.chapterColor, 0.5)
                                     : Theme.opacity(Theme.border, root.isHovered ? 0.3 : 0.15)
        Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }

    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                implicitWidth: 18
                implicitHeight: 18
                radius: 9
                color: Theme.opacity(root.chapterColor, 0.85)
                Text {
                    objectName: "mapNumberBadge"
                    anchors.centerIn: parent
                    text: String(root.index + 1)
                    font.family: Theme.monoFamily
                    font.pixelSize: 9
                    font.bold: true
                    color: "white"
                }
            }
            PixelGemView { color: root.chapterColor; size: 8 }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "mapDuration"
                text: ReviewText.secondsText(root.segment.endTime - root.segment.startTime)
                font.family: Theme.monoFamily
                font.pixelSize: 9
                font.weight: Font.Medium
                color: Theme.opacity(Theme.textMuted, 0.5)
            }
        }
        Text {
            objectName: "mapMainText"
            Layout.fillWidth: true
            text: root.mainText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.family: Theme.sansFamily
            font.pixelSize: 11
            color: Theme.opacity(Theme.foreground, 0.8)
        }
        RowLayout {
            objectName: "mapButtonRow"
            Layout.fillWidth: true
            spacing: 8
            opacity: root.showsButtons ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            Rectangle {
                objectName: "mapPlayButton"
                implicitWidth: 22
                implicitHeight: 22
                radius: 11
                color: root.isPlaying ? root.chapterColor : Theme.opacity(root.chapterColor, 0.12)
                Icon {
                    anchors.centerIn: parent
                    name: root.isPlaying ? "stop.fill" : "play.fill"
                    size: 9
                    color: root.isPlaying ? "white" : root.chapterColor
                }
                PressArea {
                    id: playPress
                    anchors.fill: parent
                    cornerRadius: 11
                    onClicked: root.play()
                }
            }
            Item { Layout.fillWidth: true }
            Icon {
                objectName: "mapTrashButton"
                name: "trash"
                size: 9
                color: Theme.opacity(Theme.error, 0.6)
                PressArea {
                    id: trashPress
                    anchors.fill: parent
                    anchors.margins: -4
                    cornerRadius: 4
                    onClicked: root.remove()
                }
            }
        }
    }
}
