import QtQuick
import OreloManager

// What a MouseArea is over a control drawn by hand, that a keyboard reaches too: laid over the
// drawing, it takes the click, takes focus by Tab with the focus ring round the drawing, and is
// pressed by Space, Enter or Return.
KeyedButton {
    id: area

    property real cornerRadius: Theme.radiusSm

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    padding: 0
    background: FocusRing {
        focusOf: area
        cornerRadius: area.cornerRadius
    }
    contentItem: Item { }
}
