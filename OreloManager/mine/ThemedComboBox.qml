import QtQuick
import QtQuick.Controls
import OreloManager

// A pop-up picker in the window's dark colours: the surface behind the closed box and its list,
// the foreground text, the accent for the row under the pointer.
ComboBox {
    id: control
    font.family: Theme.sansFamily
    font.pixelSize: 12
    palette.button: Theme.surface
    palette.buttonText: Theme.foreground
    palette.window: Theme.surface
    palette.base: Theme.surface
    palette.text: Theme.foreground
    palette.windowText: Theme.foreground
    palette.highlight: Theme.opacity(Theme.accent, 0.25)
    palette.highlightedText: Theme.foreground
    palette.mid: Theme.border
    palette.dark: Theme.border
    palette.light: Theme.surface
    palette.midlight: Theme.border
}
