pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// "The Lantern": director's notes, the Canary (automatic style), the hand-made style and the
// estimate. Every value lives on `host` (the wizard) and is written there at once.
Item {
    id: root

    // Owner of styleSliders, selectedPresetId, referenceURL, isMagicMode, directorNotes and
    // startProblem.
    required property var host
    property real targetMinutes: 5

    signal back()
    signal next()

    readonly property string estimatedOutput: PageFigures.estimatedOutput(root.host.styleSliders.pace, root.targetMinutes)
    readonly property color glow: Theme.torchGlow
    readonly property bool magic: root.host.isMagicMode
    // True for the 0.25 s in which a tap on the Canary eases the page into its new look.
    property bool canaryAnimating: false

    function tapCanary() {
        root.canaryAnimating = true
        canaryAnimation.restart()
        root.host.isMagicMode = !root.host.isMagicMode
    }

    Timer {
        id: canaryAnimation
        interval: 250
        onTriggered: root.canaryAnimating = false
    }
    readonly property string placeholderText:
        "e.g. \"Focus on emotional moments about family\" or \"Keep it upbeat, skip the political stuff\" or \"Find the three strongest anecdotes\""

    Rectangle { anchors.fill: parent; color: Theme.background }

    Column {
        id: header
        x: 28
        y: 28
        width: parent.width - 56
        spacing: 8
        Text {
            text: "The Lantern"
            font.family: Theme.serifFamily
            font.pixelSize: 28
            font.weight: Font.Bold
            color: Theme.foreground
        }
        Text {
            text: "Light the way \u2014 tell the AI what to look for"
            font.family: Theme.sansFamily
            font.pixelSize: 14
            color: Theme.textMuted
        }
    }

    Flickable {
        id: scroller
        objectName: "styleScroll"
        x: 28
        anchors.top: header.bottom
        anchors.topMargin: 20
        // The reason a start stayed here takes its own room above the buttons.
        anchors.bottom: startProblem.visible ? startProblem.top : buttons.top
        anchors.bottomMargin: 16
        width: parent.width - 56
        contentHeight: sections.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: sections
            width: scroller.width
            spacing: 18

            // Director's notes
            Rectangle {
                id: notesSection
                width: parent.width
                implicitHeight: notesColumn.implicitHeight + 36
                radius: Theme.radiusMd
                color: Theme.opacity(Theme.accent, 0.04)
                border.color: Theme.opacity(Theme.accent, 0.15)
                border.width: 0.5

                Column {
                    id: notesColumn
                    x: 18
                    y: 18
                    width: parent.width - 36
                    spacing: 10
                    Row {
                        spacing: 8
                        Icon { name: "megaphone.fill"; size: 14; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "What are you looking for?"
                            font.family: Theme.serifFamily
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: Theme.foreground
                        }
                    }
                    Text {
                        text: "Every interview has a story waiting to be found."
                        font.family: Theme.serifFamily
                        font.pixelSize: 13
                        font.italic: true
                        color: Theme.opacity(Theme.textMuted, 0.7)
                    }
                    Item {
                        id: notesBox
                        objectName: "notesBox"
                        width: parent.width
                        height: Math.max(80, Math.min(160, editor.implicitHeight))
                        readonly property bool empty: root.host.directorNotes.length === 0

                        Rectangle {
                            anchors.fill: parent
                            radius: 10
                            color: Theme.background
                        }
                        NativeTextEditor {
                            id: editor
                            objectName: "notesEditor"
                            anchors.fill: parent
                            text: root.host.directorNotes
                            font: Qt.font({ family: Theme.sansFamily, pixelSize: 14 })
                            textColor: Qt.rgba(0.96, 0.90, 0.78, 1)
                            focusMark: notesRing
                            onTextEdited: (text) => root.host.directorNotes = text
                        }
                        Text {
                            objectName: "notesHint"
                            visible: notesBox.empty
                            x: 14
                            y: 16
                            width: parent.width - 28
                            text: root.placeholderText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.family: Theme.sansFamily
                            font.pixelSize: 13
                            color: Theme.opacity(Theme.textMuted, 0.3)
                        }
                        Rectangle {
                            objectName: "notesOutline"
                            anchors.fill: parent
                            radius: 10
                            color: "transparent"
                            // Lit once there are notes, and while the keyboard is in them.
                            readonly property bool lit: !notesBox.empty || editor.editor.activeFocus
                            border.color: lit ? Theme.opacity(Theme.accent, 0.5) : Theme.opacity(Theme.border, 0.3)
                            border.width: lit ? 1 : 0.5
                        }
                        FocusRing {
                            id: notesRing
                            shown: editor.editor.activeFocus
                            cornerRadius: 10
                        }
                    }
                }
            }

            // The Canary
            Item {
                id: magicModeCard
                objectName: "magicModeCard"
                width: parent.width
                implicitHeight: cardRow.implicitHeight + 28

                // Behind the card, so a renderer without effects still draws the card.
                Shadow {
                    anchors.fill: parent
                    visible: root.magic
                    cornerRadius: 10
                    color: Theme.opacity(root.glow, 0.15)
                    blur: 8
                    offsetY: 4
                }
                Rectangle {
                    id: cardShape
                    anchors.fill: parent
                    radius: 10
                    color: root.magic ? Theme.opacity(root.glow, 0.06) : "transparent"
                    Behavior on color { enabled: root.canaryAnimating; ColorAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                }
                // The glow and the two outlines cross-fade as the Canary is switched.
                GradientRect {
                    objectName: "canaryGlow"
                    anchors.fill: parent
                    radius: 10
                    opacity: root.magic ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { enabled: root.canaryAnimating; NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                    gradient: ({
                        kind: "linear",
                        stops: [{ position: 0, color: Theme.opacity(root.glow, 0.12) },
                                { position: 1, color: Theme.opacity(root.glow, 0) }],
                        start: Qt.point(0, 0), end: Qt.point(1, 1)
                    })
                }
                GradientRect {
                    objectName: "canaryOutlineOff"
                    anchors.fill: parent
                    radius: 10
                    strokeWidth: 1
                    opacity: root.magic ? 0 : 1
                    visible: opacity > 0
                    Behavior on opacity { enabled: root.canaryAnimating; NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                    gradient: ({
                        kind: "linear",
                        stops: [{ position: 0, color: Theme.border },
                                { position: 1, color: Theme.opacity(Theme.border, 0.5) }],
                        start: Qt.point(0.5, 0), end: Qt.point(0.5, 1)
                    })
                }
                GradientRect {
                    objectName: "canaryOutlineOn"
                    anchors.fill: parent
                    radius: 10
                    strokeWidth: 1.5
                    opacity: root.magic ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { enabled: root.canaryAnimating; NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                    gradient: ({
                        kind: "linear",
                        stops: [{ position: 0, color: Theme.opacity(root.glow, 0.5) },
                                { position: 1, color: Theme.opacity(root.glow, 0.2) }],
                        start: Qt.point(0, 0), end: Qt.point(1, 1)
                    })
                }

                Row {
                    id: cardRow
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 14
                    Item {
                        width: 44
                        height: 44
                        GradientRect {
                            anchors.fill: parent
                            radius: 10
                            gradient: ({
                                kind: "linear",
                                stops: [{ position: 0, color: root.magic ? Theme.opacity(root.glow, 0.25) : Theme.opacity(Theme.muted, 0.5) },
                                        { position: 1, color: root.magic ? Theme.opacity(root.glow, 0.1) : Theme.opacity(Theme.muted, 0.3) }],
                                start: Qt.point(0, 0), end: Qt.point(1, 1)
                            })
                        }
                        Icon {
                            anchors.centerIn: parent
                            name: "wand.and.stars"
                            size: 20
                            color: root.magic ? root.glow : Theme.textMuted
                            Behavior on color { enabled: root.canaryAnimating; ColorAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                        }
                    }
                    Column {
                        width: parent.width - 44 - 14
                        spacing: 4
                        anchors.verticalCenter: parent.verticalCenter
                        Row {
                            spacing: 6
                            Text {
                                text: "The Canary"
                                font.family: Theme.serifFamily
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: Theme.foreground
                            }
                            Rectangle {
                                objectName: "canaryBadge"
                                visible: root.magic
                                anchors.verticalCenter: parent.verticalCenter
                                width: badge.implicitWidth + 12
                                height: badge.implicitHeight + 4
                                radius: 3
                                color: root.glow
                                Text {
                                    id: badge
                                    anchors.centerIn: parent
                                    text: "ON"
                                    font.family: Theme.sansFamily
                                    font.pixelSize: 9
                                    font.weight: Font.Bold
                                    color: "white"
                                }
                            }
                        }
                        Text {
                            width: parent.width
                            text: "Let the AI be your guide \u2014 it listens to the echoes and finds the story for you"
                            wrapMode: Text.Wrap
                            font.family: Theme.sansFamily
                            font.pixelSize: 11
                            color: Theme.textMuted
                        }
                    }
                }

                PressArea {
                    anchors.fill: parent
                    cornerRadius: 10
                    onClicked: root.tapCanary()
                }
            }

            // Fine-tune, only while the Canary is off; made anew each time it shows. A tap on the
            // Canary fades it in or out while its height follows.
            Item {
                id: fineTuneSection
                objectName: "fineTuneSection"
                width: parent.width
                height: root.magic ? 0 : fineTuneLoader.implicitHeight
                opacity: root.magic ? 0 : 1
                visible: !root.magic || height > 0
                clip: true
                Behavior on height { enabled: root.canaryAnimating; NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                Behavior on opacity { enabled: root.canaryAnimating; NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

                ItemMaker {
                    id: fineTuneLoader
                    width: parent.width
                    active: !root.magic || fineTuneSection.visible
                    sourceComponent: Column {
                        spacing: 12
                        Row {
                            spacing: 6
                            Icon { name: "slider.horizontal.3"; size: 11; color: Theme.textMuted; anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                text: "FINE-TUNE"
                                font.family: Theme.sansFamily
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                                font.letterSpacing: 1.5
                                color: Theme.textMuted
                            }
                        }
                        StyleGuideView {
                            objectName: "styleGuide"
                            width: fineTuneSection.width
                            host: root.host
                        }
                    }
            }
            }

            // Estimate
            Rectangle {
                width: parent.width
                height: estimateRow.implicitHeight + 20
                radius: 6
                color: Theme.opacity(Theme.muted, 0.3)
                Row {
                    id: estimateRow
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Icon { name: "sparkles"; size: 11; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: "Estimated output:"
                        font.family: Theme.sansFamily
                        font.pixelSize: 12
                        color: Theme.textMuted
                    }
                    Text {
                        objectName: "estimateText"
                        text: root.estimatedOutput
                        font.family: Theme.monoFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: Theme.foreground
                    }
                }
            }
        }
    }

    // Why the last start began no run.
    Text {
        id: startProblem
        objectName: "startProblem"
        readonly property string problem: root.host.startProblem
        visible: problem !== ""
        x: 28
        width: parent.width - 56
        anchors.bottom: buttons.top
        anchors.bottomMargin: 10
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: problem
        textFormat: Text.PlainText
        font.family: Theme.sansFamily
        font.pixelSize: 12
        color: Theme.error
    }

    Row {
        id: buttons
        x: 28
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 28
        width: parent.width - 56
        spacing: 14

        Rectangle {
            objectName: "backButton"
            width: (buttons.width - 14) / 2
            height: backRow.implicitHeight + 28
            radius: Theme.radiusMd
            color: Theme.surface
            border.color: Theme.opacity(Theme.border, 0.3)
            border.width: 0.5
            Row {
                id: backRow
                anchors.centerIn: parent
                spacing: 8
                Icon { name: "arrow.left"; size: 12; color: Theme.foreground; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: "Back"
                    font.family: Theme.sansFamily
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: Theme.foreground
                }
            }
            PressArea {
                anchors.fill: parent
                cornerRadius: Theme.radiusMd
                onClicked: root.back()
            }
        }

        ActionButton {
            objectName: "startButton"
            width: (buttons.width - 14) / 2
            verticalPadding: 15
            // Greyed, with the reason above, when a reopened mine is the source and its files
            // are gone. Any other refusal is the press's to find: Resolve or the keys may be
            // there by then.
            enabled: !root.host.reopenedSource || root.host.actionEnabled !== false
            opacity: enabled ? 1 : 0.4
            color: root.magic ? Theme.torchGlow : Theme.accent
            colorEasing: root.canaryAnimating ? 250 : 0
            onClicked: root.next()

            Icon {
                visible: root.magic
                name: "wand.and.stars"
                size: 13
                font.weight: Font.Bold
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            PixelGemView {
                visible: !root.magic
                color: "white"
                size: 11
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "startLabel"
                text: root.magic ? "Release the Canary" : "Start Mining"
                font.family: Theme.sansFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: "white"
            }
        }
    }
}
