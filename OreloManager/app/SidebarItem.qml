import QtQuick
import OreloManager
import QtQuick.Controls

// One navigation entry of the sidebar: selection bar, symbol, text. Selection wins over hover.
AbstractButton {
    id: item

    property string iconName: ""
    property string label: ""
    property bool isSelected: false
    property var itemAction: null
    readonly property bool isHovered: hovered

    readonly property color tint: isSelected ? Theme.foreground : isHovered ? Theme.textSecondary : Theme.textMuted

    hoverEnabled: true
    padding: 10
    focusPolicy: Qt.TabFocus
    onClicked: if (itemAction) itemAction()

    contentItem: Row {
        spacing: 0
        Rectangle {
            objectName: "selectionBar"
            width: 3
            height: 18
            radius: 1.5
            anchors.verticalCenter: parent.verticalCenter
            color: item.isSelected ? Theme.torchGlow : "transparent"
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }
        Item { width: Theme.spacing12; height: 1 }
        Icon {
            objectName: "itemIcon"
            width: 22
            name: item.iconName
            size: 15
            font.weight: item.isSelected ? Font.DemiBold : Font.Normal
            color: item.tint
            anchors.verticalCenter: parent.verticalCenter
            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
        Item { width: Theme.spacing8; height: 1 }
        Text {
            objectName: "itemText"
            text: item.label
            font: Theme.system(14, item.isSelected ? Font.DemiBold : Font.Normal)
            color: item.tint
            anchors.verticalCenter: parent.verticalCenter
            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
    }

    background: Rectangle {
        objectName: "itemBackground"
        radius: Theme.radiusSm
        color: item.isSelected ? Theme.opacity(Theme.torchGlow, 0.08)
             : item.isHovered ? Theme.opacity(Theme.foreground, 0.03) : "transparent"
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }
}
