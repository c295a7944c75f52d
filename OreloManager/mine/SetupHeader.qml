pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import OreloManager

// The setup page's title and its two source tabs, "Drop Files" and "DaVinci Resolve".
ColumnLayout {
    id: root

    required property MineViewModel flow

    // A tab was pressed (the source it stands for, as a SourceMode).
    signal sourceChosen(int mode)

    spacing: 8
    Text {
        text: "Into the Mine"
        color: Theme.foreground
        font: Theme.title(28)
    }
    Row {
        Layout.topMargin: 4
        spacing: 0
        Repeater {
            model: [{ label: "Drop Files", icon: "doc.badge.plus", mode: ModelEnums.SourceMode.files, name: "filesTab" },
                    { label: "DaVinci Resolve", icon: "film", mode: ModelEnums.SourceMode.resolve, name: "resolveTab" }]
            delegate: Rectangle {
                id: entry
                required property var modelData
                readonly property bool selected: root.flow.sourceMode === modelData.mode
                objectName: modelData.name
                width: tabRow.implicitWidth + 28
                height: tabRow.implicitHeight + 16
                radius: Theme.radiusSm
                color: selected ? Theme.opacity(Theme.accent, 0.08) : "transparent"
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                Row {
                    id: tabRow
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: entry.modelData.icon
                        size: 11
                        color: entry.selected ? Theme.accent : Theme.textMuted
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.label
                        font.family: Theme.sansFamily
                        font.pixelSize: 13
                        font.weight: entry.selected ? Font.DemiBold : Font.Normal
                        color: entry.selected ? Theme.accent : Theme.textMuted
                    }
                }
                PressArea {
                    anchors.fill: parent
                    onClicked: root.sourceChosen(entry.modelData.mode)
                }
            }
        }
    }
}
