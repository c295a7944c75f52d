import QtQuick
import QtQuick.Controls
import OreloManager

// A multi-line plain-text editor kept in step with a text its host owns. Every edit is handed
// to the host at once; the host's text is written back only when it differs from what is on
// screen, so the caret stays where the user left it. Draws no frame, background or hint.
Item {
    id: root

    // The host's text.
    property string text
    property font font: Qt.font({ family: Theme.sansFamily, pixelSize: 14 })
    property color textColor: "white"
    property string placeholder // kept only; the host draws its own hint
    readonly property alias editor: area
    // The host's mark of the editor's focus, drawn round its frame (the editor draws none).
    property Item focusMark: null

    // Each change on screen, typed, pasted, deleted, undone or redone.
    signal textEdited(string text)

    implicitHeight: area.implicitHeight

    onTextChanged: if (area.text !== root.text) area.text = root.text

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: area.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: null
        ScrollBar.horizontal: null

        TextArea.flickable: TextArea {
            id: area
            objectName: "notesTextArea"
            readonly property Item focusMark: root.focusMark
            text: root.text
            // Pasted rich text arrives as plain text in the editor's own font and colour.
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            persistentSelection: true
            font: root.font
            color: root.textColor
            selectionColor: Theme.opacity(Theme.accent, 0.4)
            leftPadding: 8
            rightPadding: 8
            topPadding: 8
            bottomPadding: 8
            background: null
            onTextChanged: if (text !== root.text) root.textEdited(text)
            // Tab goes on to the next control, as everywhere else: notes need no tab characters.
            Keys.onTabPressed: area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
        }
    }
}
