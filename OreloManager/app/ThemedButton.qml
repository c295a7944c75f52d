import QtQuick
import OreloManager

// The shared full-width action button. `variant` picks the look: "primary" (accent fill, glow),
// "secondary" (surface fill, faint outline) or "destructive" (error outline, filled on hover).
// The label is an optional symbol (or a spinner while `busy`) followed by the text.
KeyedButton {
    id: control

    property string variant: "primary"
    property string iconName: ""
    property real iconSize: 15
    property int iconWeight: Font.Normal
    property bool busy: false
    property color spinnerColor: Theme.foreground
    property real labelSpacing: 8
    readonly property bool isHovered: hovered

    readonly property bool primary: variant === "primary"
    readonly property bool destructive: variant === "destructive"
    readonly property color textColor: primary ? "white"
                                       : destructive ? (isHovered ? "white" : Theme.error)
                                       : Theme.foreground
    readonly property color fillColor: primary ? ((pressed || isHovered) ? Theme.accentHover : Theme.accent)
                                       : destructive ? (isHovered ? Theme.error : "transparent")
                                       : (isHovered ? Theme.surfaceHover : Theme.surface)
    readonly property color outlineColor: primary ? "transparent"
                                          : destructive ? Theme.opacity(Theme.error, isHovered ? 0 : 0.3)
                                          : Theme.opacity(Theme.border, isHovered ? 0.4 : 0.25)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: 0
    rightPadding: 0
    topPadding: 14
    bottomPadding: 14
    leftInset: 0
    rightInset: 0
    topInset: 0
    bottomInset: 0
    font.family: Theme.sansFamily
    font.pixelSize: 15
    font.weight: primary ? Font.DemiBold : Font.Medium

    scale: pressed ? 0.98 : 1.0
    Behavior on scale { SpringAnimation { spring: 6; damping: 0.45; epsilon: 0.001 } }

    contentItem: Item {
        // Sized by its one child, the label row (no id: an id would stop the item being deferred).
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        Row {
            objectName: "buttonLabel"
            anchors.centerIn: parent
            spacing: control.labelSpacing
            SmallSpinner {
                objectName: "buttonSpinner"
                visible: control.busy
                color: control.spinnerColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon {
                objectName: "buttonIcon"
                visible: !control.busy && control.iconName !== ""
                name: control.iconName
                size: control.iconSize
                font.weight: control.iconWeight
                color: control.textColor
                anchors.verticalCenter: parent.verticalCenter
                Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            }
            Text {
                objectName: "buttonText"
                text: control.text
                font: control.font
                color: control.textColor
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            }
        }
    }

    background: Item {
        implicitHeight: 20
        ActionFill {
            anchors.fill: parent
            cornerRadius: 18
            color: control.fillColor
            outlineColor: control.outlineColor
            outlineWidth: control.primary ? 0 : 0.5
            colorEasing: 150
            // The light along the top of the primary button, gone while it is held down.
            glossy: control.primary && !control.pressed
            shadowShown: control.primary
            shadowColor: Theme.opacity(Theme.accent, control.pressed ? 0.15 : 0.3)
            shadowBlur: control.pressed ? 6 : 14
            shadowOffsetY: control.pressed ? 2 : 5
        }
        FocusRing {
            focusOf: control
            cornerRadius: 18
        }
    }
}
