import QtQuick
import OreloManager

// The caption above a section or card ("TIMELINE", "QUICK STATS"), shown exactly as given; a
// shade fainter than SectionLabel.
Text {
    font.family: Theme.sansFamily
    font.pixelSize: 11
    font.weight: Font.DemiBold
    font.letterSpacing: 1.8
    color: Theme.opacity(Theme.textMuted, 0.6)
    textFormat: Text.PlainText
}
