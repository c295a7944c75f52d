import QtQuick
import OreloManager

// The keyboard focus mark: a torch-coloured outline just outside the control's edge. It shows
// while `focusOf` has the focus by any way but a click: Tab, a dialog giving the focus back, the
// window coming back from a file dialog, a page handing it on. A text field sets `shown` itself,
// as a click there is the way in too.
Rectangle {
    // A Control; not typed as one, as the style's own Control type does not take every control.
    property var focusOf: null
    property bool shown: focusOf !== null && focusOf.activeFocus && focusOf.focusReason !== Qt.MouseFocusReason
    property real cornerRadius: Theme.radiusSm

    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.torchGlow
    visible: shown
}
