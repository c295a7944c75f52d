import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OreloManager

// A question before something that cannot be undone, drawn like the app's other confirmations:
// a muted message, a secondary button that keeps things as they are and a destructive one.
Dialog {
    id: dialog

    property string message: ""
    property string confirmText: ""
    property string cancelText: "Cancel"
    signal confirmed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 380
    // The message lines up with the title and the buttons.
    leftPadding: 20
    rightPadding: 20
    topPadding: 8
    bottomPadding: 16
    closePolicy: Popup.CloseOnEscape
    // Open, it holds the keyboard: Tab goes between its buttons, Escape closes it.
    focus: true
    // The control the question was asked from takes the focus back, with its ring, once the
    // question closes.
    property Item returnFocusTo: null
    onAboutToShow: {
        const shown = parent ? parent.Window.window : null
        returnFocusTo = shown ? shown.activeFocusItem : null
    }
    onClosed: {
        const item = returnFocusTo
        returnFocusTo = null
        if (item && item.visible && item.enabled)
            item.forceActiveFocus(Qt.TabFocusReason)
    }
    background: Rectangle {
        radius: Theme.radiusSm
        color: Theme.cardBg
        border.width: 1
        border.color: Theme.opacity(Theme.border, 0.6)
    }
    header: Text {
        text: dialog.title
        padding: 20
        bottomPadding: 4
        font: Theme.system(15, Font.DemiBold)
        color: Theme.foreground
    }
    contentItem: Text {
        objectName: "dialogMessage"
        text: dialog.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.system(13)
        color: Theme.textMuted
    }
    footer: RowLayout {
        spacing: 10
        SecondaryButtonStyle {
            objectName: "dialogCancelButton"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.bottomMargin: 20
            text: dialog.cancelText
            onClicked: dialog.reject()
        }
        DestructiveButtonStyle {
            objectName: "dialogConfirmButton"
            Layout.fillWidth: true
            Layout.rightMargin: 20
            Layout.bottomMargin: 20
            text: dialog.confirmText
            onClicked: {
                dialog.close()
                dialog.confirmed()
            }
        }
    }
}
