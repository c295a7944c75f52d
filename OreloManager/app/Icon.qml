import QtQuick
import OreloManager

// A symbol by name ("trash.fill", "globe"), drawn with the bundled icon font.
Text {
    property string name
    property real size: 14

    text: Icons.glyph(name)
    font.family: Icons.family
    font.pixelSize: size
    color: Theme.foreground
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
}
