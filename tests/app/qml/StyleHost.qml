import QtQuick
import OreloManager

// A stand-in for the wizard's style values, which the style page reads and writes.
QtObject {
    property var styleSliders: PageFigures.presetSliders("", {})
    property var selectedPresetId: null
    property string referenceURL: ""
    property bool isMagicMode: false
    property string directorNotes: ""
    property string startProblem: ""
}
