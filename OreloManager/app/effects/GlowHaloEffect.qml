pragma ComponentBehavior: Bound
import QtQuick
import OreloManager
import Qt5Compat.GraphicalEffects

// The blurred disc that a GlowHalo draws, in a file of its own so that the effects module is only
// loaded where it can draw.
Rectangle {
    id: disc
    required property GlowHalo halo

    radius: width / 2
    color: halo.color
    layer.enabled: true
    layer.effect: FastBlur {
        objectName: "haloBlur"
        radius: disc.halo.blur
        transparentBorder: true
    }
}
