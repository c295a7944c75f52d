import QtQuick
import OreloManager

// A spaced-out caption, shown exactly as given.
Text {
    font.family: Theme.sansFamily
    font.pixelSize: 11
    font.weight: Font.DemiBold
    font.letterSpacing: 1.8
    color: Theme.opacity(Theme.textMuted, 0.7)
    textFormat: Text.PlainText
}
