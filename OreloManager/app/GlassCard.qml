import QtQuick
import OreloManager
import QtQuick.Controls

// A padded, rounded panel around its content that floats: a soft shadow below it and a
// slightly stronger outline (0.25) than SolidCard's. For cards that stand on their own on a page.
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
