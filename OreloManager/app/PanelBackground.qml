import QtQuick
import OreloManager

// The flat panel behind the plugin install and update views' cards: a muted, rounded fill with a
// one-point outline, and no shadow.
Rectangle {
    radius: 10
    color: Theme.muted
    border.width: 1
    border.color: Theme.border
}
