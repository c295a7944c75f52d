import QtQuick
import QtQuick.Controls

// A button that Return and Enter press as well as Space: every control here is pressed by all
// three, where a bare AbstractButton takes Space only.
AbstractButton {
    id: button

    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
}
