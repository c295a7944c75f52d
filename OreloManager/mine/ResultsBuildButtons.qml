pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// The results page's build button with its status line, and the ways on: back to the review,
// re-mine, another story, or a fresh start without caches.
Column {
    id: root

    required property ResultsBuildState build
    // Whether "Clear caches & start fresh" is offered.
    property bool canStartFresh: true

    signal buildTapped()
    signal backToReview()
    signal restyle()
    signal startOver()
    signal startFresh()

    width: parent.width
    spacing: 14

    ActionButton {
        objectName: "buildButton"
        width: parent.width
        color: root.build.busy ? Qt.tint(Theme.background, Theme.opacity(Theme.accent, 0.6)) : Theme.accent
        shadowColor: Theme.opacity(Theme.accent, root.build.busy ? 0.1 : 0.3)
        glossy: !root.build.busy
        onClicked: root.buildTapped()

        PixelGemView {
            visible: !root.build.busy
            color: "white"
            size: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        SmallSpinner {
            visible: root.build.busy
            color: "white"
            diameter: 14
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "buildLabel"
            text: root.build.busy ? "Building in Resolve..." : "Build Timeline in Resolve"
            font.family: Theme.sansFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: "white"
        }
    }

    Text {
        objectName: "buildStatusLine"
        visible: root.build.hasStatus
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.build.statusText
        textFormat: Text.PlainText
        font.family: Theme.monoFamily
        font.pixelSize: 12
        // The line's glyph and colour follow what the build came to.
        color: root.build.statusKind === ModelEnums.BuildKind.done ? Theme.success : Theme.accent
    }

    Row {
        width: parent.width
        spacing: 12
        Repeater {
            model: [
                { key: "reviewButton", icon: "list.bullet", label: "Review Segments", tint: Theme.foreground,
                  fill: Theme.surface, line: Theme.opacity(Theme.border, 0.3) },
                { key: "restyleButton", icon: "paintbrush", label: "Re-mine", tint: Theme.accent,
                  fill: Theme.opacity(Theme.accent, 0.06), line: Theme.opacity(Theme.accent, 0.2) }
            ]
            Rectangle {
                id: entry
                required property var modelData
                required property int index
                objectName: modelData.key
                width: (root.width - 12) / 2
                height: navRow.implicitHeight + 24
                radius: Theme.radiusSm
                color: modelData.fill
                border.color: modelData.line
                border.width: 0.5
                Row {
                    id: navRow
                    anchors.centerIn: parent
                    spacing: 8
                    Icon { name: entry.modelData.icon; size: 11; color: entry.modelData.tint; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: entry.modelData.label
                        font.family: Theme.sansFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: entry.modelData.tint
                    }
                }
                PressArea {
                    anchors.fill: parent
                    onClicked: entry.index === 0 ? root.backToReview() : root.restyle()
                }
            }
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 4
        spacing: 20
        Text {
            objectName: "startOverButton"
            text: "Mine another story"
            font.family: Theme.sansFamily
            font.pixelSize: 13
            color: Theme.opacity(Theme.textMuted, 0.6)
            PressArea {
                anchors.fill: parent
                cornerRadius: 2
                onClicked: root.startOver()
            }
        }
        Item {
            objectName: "startFreshButton"
            visible: root.canStartFresh
            implicitWidth: freshRow.implicitWidth
            implicitHeight: freshRow.implicitHeight
            Row {
                id: freshRow
                spacing: 5
                Icon { name: "trash"; size: 10; color: Theme.opacity(Theme.accent, 0.5); anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: "Clear caches & start fresh"
                    font.family: Theme.sansFamily
                    font.pixelSize: 13
                    color: Theme.opacity(Theme.accent, 0.5)
                }
            }
            PressArea {
                anchors.fill: parent
                cornerRadius: 2
                onClicked: root.startFresh()
            }
        }
    }
}
