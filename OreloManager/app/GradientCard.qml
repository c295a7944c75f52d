import QtQuick
import OreloManager
import QtQuick.Controls

// A padded, rounded panel filled with a gradient (a Theme gradient map).
Pane {
    id: card

    required property var gradient
    property real cornerRadius: 18

    padding: 24
    background: CardBackground {
        cornerRadius: card.cornerRadius
        baseGradient: card.gradient
        strokeOpacity: 0.15
        shadowOpacity: 0.25
    }
}
