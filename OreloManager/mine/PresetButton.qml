import QtQuick
import QtQuick.Controls
import OreloManager

// One cell of the preset grid: the preset's symbol and name, a hover look and a selected look;
// the description shows as a tooltip. A tap reports through `action`.
Item {
    id: root

    required property stylePreset preset
    property bool isSelected: false
    // A change of the selection made by a preset tap eases in; hovering never does.
    property bool animated: false
    readonly property bool isHovered: press.hovered

    signal action()

    implicitHeight: column.implicitHeight + 20
    implicitWidth: 60

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: root.isSelected ? Theme.opacity(Theme.torchGlow, 0.08)
                               : (root.isHovered ? Theme.muted : "transparent")
        border.width: 1
        border.color: root.isSelected ? Theme.opacity(Theme.torchGlow, 0.4)
                                      : Theme.opacity(Theme.border, root.isHovered ? 1.0 : 0.5)
        Behavior on color { enabled: root.animated; ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on border.color { enabled: root.animated; ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 8
        spacing: 4
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: root.preset.icon
            size: 14
            color: root.isSelected ? Theme.torchGlow : Theme.textMuted
            Behavior on color { enabled: root.animated; ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }
        Text {
            objectName: "presetName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.preset.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.sansFamily
            font.pixelSize: 9
            font.weight: Font.Medium
            color: root.isSelected ? Theme.foreground : Theme.textMuted
        }
    }

    PressArea {
        id: press
        anchors.fill: parent
        cornerRadius: 6
        onClicked: root.action()
    }

    ToolTip.visible: root.isHovered
    ToolTip.delay: 600
    ToolTip.text: root.preset.description
}
