import QtQuick
import QtQuick.Layouts
import OreloManager

// The Resolve source: the connection card with its "Refresh", then, while connected, the timeline
// picker and a preview of the chosen timeline.
ColumnLayout {
    id: root

    required property MineViewModel flow
    readonly property ResolveBridge bridge: root.flow.resolveBridge

    spacing: 0

    GlassCard {
        objectName: "connectionCard"
        Layout.fillWidth: true
        Layout.bottomMargin: 20
        cornerRadius: Theme.radiusMd
        padding: 16
        contentItem: RowLayout {
            spacing: 14
            Item {
                width: 40
                height: 40
                Rectangle {
                    anchors.fill: parent
                    radius: 20
                    color: Theme.opacity(root.bridge.isConnected ? Theme.success : Theme.error, 0.1)
                }
                Rectangle {
                    objectName: "statusDot"
                    anchors.centerIn: parent
                    width: 8
                    height: 8
                    radius: 4
                    color: root.bridge.isConnected ? Theme.success : Theme.error
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "connectionStatus"
                    text: root.bridge.isConnected ? "Connected" : "Not Connected"
                    color: Theme.foreground
                    font.family: Theme.sansFamily
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
                Text {
                    objectName: "projectName"
                    Layout.fillWidth: true
                    text: root.bridge.hasProjectName ? root.bridge.projectName : "DaVinci Resolve not detected"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.textMuted
                    font.family: Theme.sansFamily
                    font.pixelSize: 12
                }
            }
            TintedButton {
                objectName: "refreshButton"
                text: "Refresh"
                fontSize: 12
                onClicked: root.flow.refreshResolve()
            }
        }
    }

    ColumnLayout {
        visible: root.bridge.isConnected
        Layout.fillWidth: true
        spacing: 16

        // Timeline picker.
        ColumnLayout {
            objectName: "timelinePicker"
            Layout.fillWidth: true
            spacing: 8
            SectionCaption { text: "TIMELINE" }
            Text {
                objectName: "noTimelines"
                visible: root.bridge.timelines.count === 0
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                text: "No timelines found"
                color: Theme.textMuted
                font: Theme.body(14)
            }
            ThemedComboBox {
                id: timelineBox
                objectName: "timelineBox"
                visible: root.bridge.timelines.count > 0
                Layout.fillWidth: true
                model: root.flow.timelineChoices
                textRole: "display"
                currentIndex: root.flow.timelineChoice
                displayText: root.flow.hasSelectedTimeline
                             ? root.flow.selectedTimeline : "Select a timeline\u2026"
                onActivated: function(index) {
                    root.flow.chooseTimeline(index)
                }
            }
        }

        // Source preview of the chosen timeline.
        Rectangle {
            objectName: "sourcePreview"
            visible: root.flow.hasSelectedTimeline
            Layout.fillWidth: true
            implicitHeight: previewRow.implicitHeight + 20
            radius: 6
            color: Theme.opacity(Theme.accent, 0.04)
            border.color: Theme.opacity(Theme.accent, 0.15)
            border.width: 1
            RowLayout {
                id: previewRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 12
                Rectangle {
                    width: 64
                    height: 36
                    radius: 4
                    color: Theme.muted
                    Icon {
                        anchors.centerIn: parent
                        name: "waveform"
                        size: 16
                        color: Theme.textMuted
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        Layout.fillWidth: true
                        text: root.flow.hasSelectedTimeline
                              ? root.flow.selectedTimeline : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.foreground
                        font.family: Theme.sansFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    // Fills what the row leaves, wrapping where that is short, so that the gem
                    // stays inside the card at the window's least width.
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "Duration & tracks detected on export"
                        color: Theme.textMuted
                        font.family: Theme.sansFamily
                        font.pixelSize: 10
                    }
                }
                PixelGemView { objectName: "previewGem"; color: Theme.accent; size: 12 }
            }
        }
    }
}
