pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import OreloManager

// One story segment in the review list: number, chapter, time range, duration and words; opened,
// its transcript, "Preview"/"Stop" and "Remove", and while it plays its live captions.
Item {
    id: root

    required property storySegment segment
    required property int index
    property bool isExpanded: false
    property bool isPlaying: false
    property color chapterColor: Theme.textMuted
    // The media file the moment comes from; nothing shows when empty.
    property string sourceFile: ""
    // Where the moment lies in that file ("0:32 \u2192 0:42"), and what the file's own clock reads
    // at its start ("TC 10:00:32:12"); without a file, the segment's times as they stand.
    property string sourceRange: ""
    property string sourceClock: ""
    // The seconds every list cuts of the moment (its file's picture may end before it does), and
    // what was cut ("Cut short to 5s — …"; empty when nothing was).
    property real cutLength: segment.endTime - segment.startTime
    property string cutNote: ""
    property var wordTimestamps: undefined
    property real currentPlaybackTime: 0
    // Off while the list hands the card to another segment: it then opens or closes at once.
    property bool animated: true

    signal tap()
    signal play()
    signal remove()
    // Ctrl+Up or Ctrl+Down on the card: one place up (-1) or down (+1).
    signal moveBy(int step)

    readonly property string mainText: segment.translation !== "" ? segment.translation : segment.transcript
    readonly property bool hasChapter: segment.hasChapter
    readonly property bool showsCaptions: isPlaying && isExpanded && !!wordTimestamps && wordTimestamps.length > 0
    // 0 closed, 1 open; the card opens and closes over 0.2 s, its expanded part unfolding and fading.
    property real openAmount: isExpanded ? 1 : 0
    Behavior on openAmount {
        enabled: root.animated
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    implicitHeight: content.implicitHeight + 28
    implicitWidth: 400

    Shadow {
        anchors.fill: parent
        cornerRadius: Theme.radiusSm
        blur: 12
        offsetY: 4
        color: Qt.rgba(0, 0, 0, 0.1)
        opacity: root.openAmount
        visible: opacity > 0
    }
    Rectangle {
        objectName: "cardBackground"
        anchors.fill: parent
        radius: Theme.radiusSm
        color: root.isExpanded ? Theme.surfaceHover : Theme.surface
        Behavior on color {
            enabled: root.animated
            ColorAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }
    }
    GradientRect {
        anchors.fill: parent
        radius: Theme.radiusSm
        strokeWidth: root.isPlaying ? 1 : 0.5
        gradient: root.isPlaying
                  ? ({ kind: "linear", start: Qt.point(0, 0.5), end: Qt.point(1, 0.5),
                       stops: [{ position: 0, color: Theme.opacity(root.chapterColor, 0.5) },
                               { position: 1, color: Theme.opacity(root.chapterColor, 0.2) }] })
                  : ({ kind: "linear", start: Qt.point(0.5, 0), end: Qt.point(0.5, 1),
                       stops: [{ position: 0, color: Theme.opacity(Theme.border, root.isExpanded ? 0.3 : 0.15) },
                               { position: 1, color: Theme.opacity(Theme.border, root.isExpanded ? 0.15 : 0.08) }] })
    }

    // A tap anywhere but on the buttons opens or closes the card. Not a button laid over it:
    // that would take the press from the list's drag handler. The handler keeps the press from
    // the cards below, so where two sliding cards lie over each other only the one on top opens.
    // The keyboard reaches the card itself, and Space, Enter or Return open or close it.
    TapHandler {
        objectName: "cardTapHandler"
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: root.tap()
    }
    activeFocusOnTab: true
    Keys.onSpacePressed: root.tap()
    Keys.onReturnPressed: root.tap()
    Keys.onEnterPressed: root.tap()
    // The keyboard's way to reorder, where the mouse drags.
    Keys.onUpPressed: event => {
        if (event.modifiers & Qt.ControlModifier)
            root.moveBy(-1)
        else
            event.accepted = false
    }
    Keys.onDownPressed: event => {
        if (event.modifiers & Qt.ControlModifier)
            root.moveBy(1)
        else
            event.accepted = false
    }
    FocusRing {
        shown: root.activeFocus
        cornerRadius: Theme.radiusSm
    }

    Rectangle {
        objectName: "chapterStripe"
        x: 0
        y: 6
        width: 3
        height: parent.height - 12
        radius: 2
        color: Theme.opacity(root.chapterColor, 0.8)
    }

    ColumnLayout {
        id: content
        x: 3 + 16
        y: 14
        width: parent.width - 3 - 32
        // The gaps sit on the rows, so the expanded part's gap unfolds with it.
        spacing: 0

        RowLayout {
            objectName: "headerRow"
            Layout.fillWidth: true
            spacing: 12

            Item {
                objectName: "dragGrip"
                implicitWidth: 12
                implicitHeight: 15
                Column {
                    anchors.centerIn: parent
                    spacing: 3
                    Repeater {
                        model: 3
                        Rectangle { width: 3; height: 3; radius: 1.5; color: Theme.opacity(Theme.textMuted, 0.25) }
                    }
                }
            }
            Rectangle {
                implicitWidth: 26
                implicitHeight: 26
                radius: 13
                color: Theme.opacity(root.chapterColor, 0.85)
                Text {
                    objectName: "numberBadge"
                    anchors.centerIn: parent
                    text: String(root.index + 1)
                    font.family: Theme.monoFamily
                    font.pixelSize: 11
                    font.bold: true
                    color: "white"
                }
            }
            RowLayout {
                objectName: "chapterRow"
                visible: root.hasChapter
                spacing: 5
                // As wide as the name asks, giving way (and eliding) only when the row is short.
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                PixelGemView { color: root.chapterColor; size: 10 }
                Text {
                    objectName: "chapterName"
                    Layout.fillWidth: true
                    text: root.hasChapter ? root.segment.chapter : ""
                    textFormat: Text.PlainText
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Theme.opacity(root.chapterColor, 0.9)
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "sourceFile"
                visible: root.sourceFile !== ""
                // As wide as the name asks; a narrow card keeps both ends of it. Whole pixels: the
                // layout rounds down, and a name a fraction of a pixel short is elided.
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                text: root.sourceFile
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                font.family: Theme.monoFamily
                font.pixelSize: 11
                color: Theme.opacity(Theme.textMuted, 0.7)
            }
            Text {
                objectName: "timeRange"
                text: root.sourceRange !== "" ? root.sourceRange
                      : ReviewText.minutesText(root.segment.startTime) + " \u2192 " + ReviewText.minutesText(root.segment.endTime)
                font.family: Theme.monoFamily
                font.pixelSize: 11
                color: Theme.opacity(Theme.textMuted, 0.5)
            }
            Text {
                objectName: "sourceClock"
                visible: root.sourceClock !== ""
                text: root.sourceClock
                textFormat: Text.PlainText
                font.family: Theme.monoFamily
                font.pixelSize: 11
                color: Theme.opacity(Theme.textMuted, 0.5)
            }
            Rectangle {
                implicitWidth: durationText.implicitWidth + 16
                implicitHeight: durationText.implicitHeight + 8
                radius: 5
                color: Theme.opacity(Theme.border, 0.3)
                Text {
                    id: durationText
                    objectName: "durationLabel"
                    anchors.centerIn: parent
                    text: ReviewText.secondsText(root.cutLength)
                    font.family: Theme.monoFamily
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: Theme.opacity(Theme.foreground, 0.7)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 10
            Item {
                objectName: "playingIndicator"
                visible: root.isPlaying
                implicitWidth: 16
                implicitHeight: 12
                Row {
                    anchors.centerIn: parent
                    spacing: 2
                    Repeater {
                        model: [8, 12, 8]
                        Rectangle {
                            id: bar
                            required property var modelData
                            required property int index
                            // Centred by its own figures: while the card is torn down the bar
                            // outlives its row, and a binding on `parent` would read null.
                            y: (12 - height) / 2
                            width: 3
                            height: modelData
                            radius: 1
                            color: root.chapterColor
                            // The stagger comes once, at the start, so the bars keep their offsets.
                            SequentialAnimation {
                                running: root.isPlaying
                                PropertyAction { target: bar; property: "opacity"; value: 1 }
                                PauseAnimation { duration: 150 * bar.index }
                                SequentialAnimation {
                                    loops: Animation.Infinite
                                    NumberAnimation { target: bar; property: "opacity"; from: 1; to: 0.4; duration: 500; easing.type: Easing.InOutQuad }
                                    NumberAnimation { target: bar; property: "opacity"; from: 0.4; to: 1; duration: 500; easing.type: Easing.InOutQuad }
                                }
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "mainText"
                Layout.fillWidth: true
                text: root.mainText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: root.isExpanded ? 100000 : 2
                elide: root.isExpanded ? Text.ElideNone : Text.ElideRight
                font.family: Theme.sansFamily
                font.pixelSize: 13
                color: Theme.opacity(Theme.foreground, 0.85)
            }
        }

        Text {
            objectName: "cutNote"
            Layout.fillWidth: true
            visible: root.cutNote !== ""
            text: root.cutNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.sansFamily
            font.pixelSize: 11
            color: Theme.systemOrange
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: root.openAmount * (expandedPart.implicitHeight + 10)
            visible: root.openAmount > 0
            clip: root.openAmount < 1

            ColumnLayout {
                id: expandedPart
                objectName: "expandedPart"
                visible: root.openAmount > 0
                opacity: root.openAmount
                y: 10
                width: parent.width
                spacing: 10

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 0.5
                    color: Theme.opacity(Theme.border, 0.15)
                }
                Text {
                    objectName: "transcriptLine"
                    Layout.fillWidth: true
                    // Laid out only while shown: a closed card handed to another segment would
                    // otherwise shape the whole transcript a second time.
                    text: root.openAmount > 0 ? root.segment.transcript : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                    font.italic: true
                    color: Theme.opacity(Theme.textMuted, 0.7)
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    Rectangle {
                        objectName: "previewButton"
                        implicitWidth: previewLabel.implicitWidth + 28
                        implicitHeight: previewLabel.implicitHeight + 16
                        radius: 7
                        color: root.isPlaying ? Theme.accent : Theme.surface
                        border.width: root.isPlaying ? 0 : 0.5
                        border.color: Theme.opacity(Theme.border, 0.2)
                        Row {
                            id: previewLabel
                            anchors.centerIn: parent
                            spacing: 6
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: root.isPlaying ? "stop.fill" : "play.fill"
                                size: 11
                                color: root.isPlaying ? "white" : Theme.foreground
                            }
                            Text {
                                objectName: "previewText"
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.isPlaying ? "Stop" : "Preview"
                                font.family: Theme.sansFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: root.isPlaying ? "white" : Theme.foreground
                            }
                        }
                        PressArea {
                            anchors.fill: parent
                            cornerRadius: 7
                            onClicked: root.play()
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Item {
                        objectName: "removeButton"
                        implicitWidth: removeLabel.implicitWidth
                        implicitHeight: removeLabel.implicitHeight
                        Row {
                            id: removeLabel
                            spacing: 5
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "trash"
                                size: 10
                                color: Theme.opacity(Theme.error, 0.7)
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Remove"
                                font.family: Theme.sansFamily
                                font.pixelSize: 12
                                color: Theme.opacity(Theme.error, 0.7)
                            }
                        }
                        PressArea {
                            anchors.fill: parent
                            cornerRadius: 2
                            onClicked: root.remove()
                        }
                    }
                }
                LiveCaptionView {
                    objectName: "liveCaptions"
                    Layout.fillWidth: true
                    visible: opacity > 0
                    opacity: root.showsCaptions ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                    words: root.showsCaptions ? root.wordTimestamps : []
                    currentTime: root.currentPlaybackTime
                }
            }
        }
    }
}
