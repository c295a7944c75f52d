pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// The caption strip of a playing segment: seven words round the one being spoken, lit and
// enlarged, over a thin bar that fills as the segment plays.
Column {
    id: root
    objectName: "liveCaptions"

    // {id, word, start, end} rows in file order; seconds from the segment's start.
    property var words: []
    property real currentTime: 0

    readonly property var window: ReviewText.captionWindow(words, currentTime)
    readonly property var visibleWords: (words || []).slice(window.start, window.end)

    spacing: 6

    Rectangle {
        objectName: "captionRow"
        // The background hugs the words, centred over the bar; a row too long for the card
        // takes the card's width and clips.
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(wordRow.implicitWidth + 28, parent.width)
        height: wordRow.implicitHeight + 16
        radius: 6
        color: Theme.opacity(Theme.background, 0.9)
        border.color: Theme.opacity(Theme.accent, 0.2)
        border.width: 0.5

        Row {
            id: wordRow
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 28)
            spacing: 4
            clip: implicitWidth > parent.width - 28
            Repeater {
                model: root.visibleWords
                delegate: Text {
                    required property var modelData
                    required property int index
                    readonly property bool active: index === root.window.activePosition
                    readonly property bool past: root.window.activePosition >= 0 && index < root.window.activePosition
                    objectName: "captionWord" + index
                    text: modelData.word
                    textFormat: Text.PlainText
                    font.family: Theme.sansFamily
                    font.pixelSize: 14
                    font.bold: active
                    color: active ? Theme.accent : past ? Theme.opacity(Theme.foreground, 0.6)
                                                        : Theme.opacity(Theme.textMuted, 0.4)
                    scale: active ? 1.05 : 1.0
                    Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }
                    Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.InOutQuad } }
                }
            }
        }
    }

    Item {
        objectName: "captionProgress"
        x: 14
        width: parent.width - 28
        height: 2
        Rectangle {
            anchors.fill: parent
            radius: 1
            color: Theme.opacity(Theme.border, 0.3)
        }
        Rectangle {
            objectName: "captionProgressFill"
            width: parent.width * root.window.progress
            height: 2
            radius: 1
            color: Theme.accent
            Behavior on width { NumberAnimation { duration: 33 } }
        }
    }
}
