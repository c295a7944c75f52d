import QtQuick
import OreloManager
import QtQuick.Controls

// A padded, rounded panel around its content.
Pane {
    id: card

    property real cornerRadius: 18

    padding: 24
    background: CardBackground {
        cornerRadius: card.cornerRadius
        baseColor: Theme.cardBg
        strokeOpacity: 0.25
        shadowOpacity: 0.2
    }
}
