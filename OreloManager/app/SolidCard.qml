import QtQuick
import OreloManager
import QtQuick.Controls

// A padded, rounded panel around its content that lies flat: the same fill as GlassCard, but no
// shadow and a fainter outline (0.2). For cards inside or beside other cards.
Pane {
    id: card

    property real cornerRadius: 18

    padding: 24
    background: CardBackground {
        cornerRadius: card.cornerRadius
        baseColor: Theme.cardBg
        strokeOpacity: 0.2
        shadowOpacity: 0
    }
}
