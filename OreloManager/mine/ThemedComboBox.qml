pragma ComponentBehavior: Bound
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

    FocusRing {
        focusOf: control
        cornerRadius: 3
    }

    // The rows draw their own colours (a list's rows do not take the box's palette) and show
    // the names as written: the style's rows read markup and '&' mnemonics.
    delegate: ItemDelegate {
        id: row
        required property int index
        width: ListView.view.width
        text: control.textAt(index)
        font: control.font
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
        contentItem: Text {
            text: row.text
            textFormat: Text.PlainText
            font.family: row.font.family
            font.pixelSize: row.font.pixelSize
            font.weight: control.currentIndex === row.index ? Font.DemiBold : Font.Normal
            color: Theme.foreground
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 40
            color: row.down ? Theme.opacity(Theme.accent, 0.35)
                 : row.highlighted ? Theme.opacity(Theme.accent, 0.25) : "transparent"
        }
    }
}
