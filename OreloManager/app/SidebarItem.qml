import QtQuick
import OreloManager

// One navigation entry of the sidebar: selection bar, symbol, text. Selection wins over hover.
KeyedButton {
    id: item

    property string iconName: ""
    property string label: ""
    property bool isSelected: false
    readonly property bool isHovered: hovered

    // Selection and hover ease at their own pace (0.2 s and 0.15 s); each colour is mixed from
    // the two eased amounts so that selection still wins over hover at rest.
    property real selectedAmount: isSelected ? 1 : 0
    property real hoveredAmount: isHovered ? 1 : 0
    Behavior on selectedAmount { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    Behavior on hoveredAmount { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

    function mix(a, b, t) {
        if (t <= 0)
            return a
        if (t >= 1)
            return b
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t,
                       a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t)
    }

    readonly property color tint: mix(mix(Theme.textMuted, Theme.textSecondary, hoveredAmount),
                                      Theme.foreground, selectedAmount)

    hoverEnabled: true
    padding: 10
    focusPolicy: Qt.TabFocus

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
        }
        Item { width: Theme.spacing8; height: 1 }
        Text {
            objectName: "itemText"
            text: item.label
            font: Theme.system(14, item.isSelected ? Font.DemiBold : Font.Normal)
            color: item.tint
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        objectName: "itemBackground"
        radius: Theme.radiusSm
        color: item.mix(item.mix(Theme.opacity(Theme.foreground, 0), Theme.opacity(Theme.foreground, 0.03),
                                 item.hoveredAmount),
                        Theme.opacity(Theme.torchGlow, 0.08), item.selectedAmount)
        FocusRing {
            focusOf: item
            cornerRadius: Theme.radiusSm
        }
    }
}
