pragma ComponentBehavior: Bound
import QtQuick
import OreloManager
import QtQuick.Controls
import QtQuick.Layouts

// The gate in front of the whole application: browser sign-in or a pasted token. It never signs
// in by itself; the window swaps it out once the account reports itself signed in.
Item {
    id: root
    objectName: "signInView"

    // The account manager; the application's shared one unless a caller hands another.
    property AuthManager authManager: AuthManager

    property string manualToken: ""
    property bool showTokenField: false
    // What is hidden at the start is made once the first frame is out (in the turn after it), or
    // when it is first shown: each face and size of type it draws would cost the first frame its
    // font set-up.
    property bool hiddenPartsMade: false
    Connections {
        target: root.Window.window
        enabled: !root.hiddenPartsMade
        function onFrameSwapped() { afterFirstFrame.start() }
    }
    Timer {
        id: afterFirstFrame
        interval: 0
        onTriggered: root.hiddenPartsMade = true
    }
    property bool isWaitingForCallback: false
    // How long the waiting card waits for the browser before it offers the token sign-in: a
    // browser that never opened (one started as root refuses to run) leaves no other way in.
    property int browserPatienceMs: 15000
    readonly property bool browserIsSlow: patience.waited

    Timer {
        id: patience
        property bool waited: false
        interval: root.browserPatienceMs
        running: root.isWaitingForCallback && !root.showTokenField && !waited
        onTriggered: waited = true
    }
    onIsWaitingForCallbackChanged: patience.waited = false
    // The account stops waiting as well: a callback after "Cancel" must not sign in.
    function cancelWait() {
        isWaitingForCallback = false
        authManager.cancelSignIn()
    }

    // Escape ends the wait as its "Cancel" does, wherever the keyboard focus is.
    Shortcut {
        sequence: "Escape"
        enabled: root.visible && root.isWaitingForCallback && !root.showTokenField
        onActivated: root.cancelWait()
    }

    readonly property bool hasError: authManager.hasErrorMessage

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.background }
            GradientStop { position: 1; color: Theme.opacity(Theme.muted, 0.3) }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: page.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: page
            width: scroller.width
            spacing: 0

            Item { Layout.preferredHeight: 60 }

            // Logo section.
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: Theme.spacing24
                Item {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 96
                    implicitHeight: 96
                    Shadow {
                        anchors.fill: parent
                        cornerRadius: Theme.radiusLg
                        color: Qt.rgba(0, 0, 0, 0.3)
                        blur: 20
                        offsetY: 8
                    }
                    Item {
                        id: tile
                        anchors.fill: parent
                        Rectangle { anchors.fill: parent; radius: Theme.radiusLg; color: Theme.cardBg }
                        GradientRect { anchors.fill: parent; radius: Theme.radiusLg; gradient: Theme.glassGradient }
                        GradientRect {
                            anchors.fill: parent
                            radius: Theme.radiusLg
                            strokeWidth: 1
                            gradient: ({
                                kind: "linear",
                                stops: [{ position: 0, color: Theme.opacity(Theme.foreground, 0.15) },
                                        { position: 1, color: Theme.opacity(Theme.foreground, 0.05) }],
                                start: Qt.point(0, 0),
                                end: Qt.point(1, 1)
                            })
                        }
                    }
                    PixelPickaxe {
                        objectName: "signInLogo"
                        size: 56
                        x: (parent.width - size) / 2 + 4
                        y: (parent.height - size) / 2 + 4
                    }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "ORELO"
                    font.family: Theme.serifFamily
                    font.pixelSize: 32
                    font.weight: Font.Bold
                    font.letterSpacing: 8
                    color: Theme.accent
                }
            }

            Item { Layout.preferredHeight: 32 }

            // Main column.
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(420, page.width - 2 * Theme.spacing40)
                Layout.maximumWidth: 420
                Layout.bottomMargin: Theme.spacing40
                spacing: Theme.spacing32

                // Welcome block.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacing12
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Welcome to Orelo"
                        font: Theme.title()
                        color: Theme.foreground
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Sign in to manage your plugin and credits"
                        font: Theme.subheadline()
                        color: Theme.textMuted
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                    }
                }

                // Why the user is asked to sign in again: the sign-in ended, or the one stored
                // belongs to another service.
                Rectangle {
                    objectName: "signInReasonCard"
                    Layout.fillWidth: true
                    visible: root.authManager.signInReason.length > 0
                    implicitHeight: reasonRow.implicitHeight + 2 * Theme.spacing12
                    radius: Theme.radiusSm
                    color: Theme.opacity(Theme.accent, 0.08)
                    border.width: 1
                    border.color: Theme.opacity(Theme.accent, 0.3)
                    ItemMaker {
                        id: reasonRow
                        anchors.fill: parent
                        anchors.leftMargin: Theme.spacing16
                        anchors.rightMargin: Theme.spacing16
                        active: root.hiddenPartsMade || root.authManager.signInReason.length > 0
                        sourceComponent: RowLayout {
                            spacing: Theme.spacing12
                            Icon { name: "info.circle.fill"; size: 14; color: Theme.accent }
                            Text {
                                objectName: "signInReasonText"
                                Layout.fillWidth: true
                                text: root.authManager.signInReason
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: Theme.subheadline()
                                color: Theme.foreground
                            }
                        }
                    }
                }

                // Sign-in block.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacing16

                    PrimaryButtonStyle {
                        objectName: "browserSignInButton"
                        Layout.fillWidth: true
                        text: "Sign in with Google"
                        iconName: "globe"
                        iconWeight: Font.Medium
                        labelSpacing: Theme.spacing12
                        enabled: !root.authManager.isLoading
                        onClicked: {
                            root.authManager.signIn()
                            patience.waited = false
                            root.isWaitingForCallback = true
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        Rectangle { Layout.fillWidth: true; implicitHeight: 0.5; color: Theme.opacity(Theme.border, 0.5) }
                        Text {
                            text: "or"
                            font: Theme.caption()
                            color: Theme.textMuted
                            Layout.leftMargin: Theme.spacing12
                            Layout.rightMargin: Theme.spacing12
                        }
                        Rectangle { Layout.fillWidth: true; implicitHeight: 0.5; color: Theme.opacity(Theme.border, 0.5) }
                    }

                    KeyedButton {
                        id: tokenToggle
                        objectName: "tokenToggle"
                        background: FocusRing {
                            focusOf: tokenToggle
                            cornerRadius: 4
                        }
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: implicitContentWidth
                        implicitHeight: implicitContentHeight
                        hoverEnabled: true
                        contentItem: Row {
                            spacing: Theme.spacing8
                            Icon {
                                name: "key.fill"
                                size: 12
                                color: Theme.textMuted
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: "Sign in with token"
                                font: Theme.subheadline()
                                color: Theme.textMuted
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        onClicked: {
                            root.showTokenField = !root.showTokenField
                            root.isWaitingForCallback = false
                        }
                    }

                    // Token section.
                    Item {
                        id: tokenSection
                        objectName: "tokenSection"
                        Layout.fillWidth: true
                        Layout.preferredHeight: root.showTokenField ? tokenCard.implicitHeight : 0
                        visible: Layout.preferredHeight > 0
                        clip: true
                        opacity: root.showTokenField ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                        Behavior on Layout.preferredHeight { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

                        ItemMaker {
                            id: tokenCard
                            width: parent.width
                            height: implicitHeight
                            y: root.showTokenField ? 0 : -implicitHeight / 2
                            Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                            active: root.hiddenPartsMade || root.showTokenField
                            sourceComponent: Rectangle {
                                implicitHeight: tokenColumn.implicitHeight + 2 * Theme.spacing16
                                radius: Theme.radiusMd
                                color: Theme.cardBg
                                border.width: 1
                                border.color: Theme.opacity(Theme.border, 0.3)

                                ColumnLayout {
                                    id: tokenColumn
                                    anchors.fill: parent
                                    anchors.margins: Theme.spacing16
                                    spacing: Theme.spacing16

                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: Theme.spacing8
                                        Text {
                                            text: "API Token"
                                            font: Theme.caption()
                                            color: Theme.textMuted
                                        }
                                        TextField {
                                            id: tokenField
                                            objectName: "tokenField"
                                            Layout.fillWidth: true
                                            text: root.manualToken
                                            onTextEdited: root.manualToken = text
                                            // Return or Enter in the field signs in as the button
                                            // does, and only when the button would take a press.
                                            onAccepted: if (tokenSubmitButton.enabled) tokenSubmitButton.clicked()
                                            placeholderText: "orelo_xxxxxxxxxxxx"
                                            placeholderTextColor: Theme.opacity(Theme.textMuted, 0.6)
                                            // A token is a secret: never shown in clear on screen.
                                            echoMode: TextInput.Password
                                            passwordCharacter: "•"
                                            font: Theme.mono(12)
                                            color: Theme.foreground
                                            selectionColor: Theme.opacity(Theme.accent, 0.4)
                                            padding: Theme.spacing12
                                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                            background: Rectangle {
                                                radius: Theme.radiusSm
                                                color: Theme.muted
                                                border.width: 1
                                                border.color: Theme.opacity(Theme.border, 0.5)
                                                FocusRing { shown: tokenField.activeFocus }
                                            }
                                        }
                                    }

                                    // Where a token comes from: the service this program talks to.
                                    Text {
                                        objectName: "tokenOrigin"
                                        Layout.fillWidth: true
                                        text: "Make a token with \u201cMake a Token\u201d on the service's billing page, "
                                              + AppInfo.billingURL + " (in any browser), and paste it here."
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: Theme.caption()
                                        color: Theme.textMuted
                                    }

                                    PrimaryButtonStyle {
                                        id: tokenSubmitButton
                                        objectName: "tokenSubmitButton"
                                        Layout.fillWidth: true
                                        text: root.authManager.isLoading ? "Verifying..." : "Sign In"
                                        busy: root.authManager.isLoading
                                        spinnerColor: "white"
                                        enabled: !root.authManager.isLoading && root.manualToken.length > 0
                                        onClicked: root.authManager.startSignInWithToken(root.manualToken)
                                    }
                                }
                            }
                        }
                    }
                }

                // Waiting card: as wide as its words, centred in the column.
                ItemMaker {
                    objectName: "waitingCard"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.isWaitingForCallback && !root.showTokenField
                    active: root.hiddenPartsMade || visible
                    sourceComponent: ColumnLayout {
                        spacing: Theme.spacing16
                        Rectangle {
                            objectName: "waitingBox"
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: waitingRow.implicitWidth + 2 * Theme.spacing20
                            implicitHeight: waitingRow.implicitHeight + 2 * Theme.spacing16
                            radius: Theme.radiusMd
                            color: Theme.cardBg
                            border.width: 1
                            border.color: Theme.opacity(Theme.accent, 0.3)
                            Row {
                                id: waitingRow
                                anchors.centerIn: parent
                                spacing: Theme.spacing12
                                SmallSpinner { color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                                Text {
                                    text: "Waiting for browser sign-in..."
                                    font: Theme.subheadline()
                                    color: Theme.textMuted
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                        }
                        ColumnLayout {
                            objectName: "browserSlowHint"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.maximumWidth: 420
                            visible: root.browserIsSlow
                            spacing: Theme.spacing8
                            Text {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 380
                                text: "No answer from the browser yet. If no sign-in page opened, sign in with a token instead."
                                wrapMode: Text.WordWrap
                                horizontalAlignment: Text.AlignHCenter
                                font: Theme.caption()
                                color: Theme.textMuted
                            }
                            KeyedButton {
                                id: slowBrowserTokenButton
                                objectName: "slowBrowserTokenButton"
                                background: FocusRing {
                                    focusOf: slowBrowserTokenButton
                                    cornerRadius: 4
                                }
                                Layout.alignment: Qt.AlignHCenter
                                implicitWidth: implicitContentWidth
                                implicitHeight: implicitContentHeight
                                contentItem: Row {
                                    spacing: Theme.spacing8
                                    Icon {
                                        name: "key.fill"
                                        size: 12
                                        color: Theme.accent
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Text {
                                        text: "Sign in with token"
                                        font: Theme.subheadline()
                                        color: Theme.accent
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                }
                                onClicked: {
                                    root.showTokenField = true
                                    root.isWaitingForCallback = false
                                }
                            }
                        }
                        KeyedButton {
                            id: waitingCancelButton
                            objectName: "waitingCancelButton"
                            background: FocusRing {
                                focusOf: waitingCancelButton
                                cornerRadius: 4
                            }
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: implicitContentWidth
                            implicitHeight: implicitContentHeight
                            contentItem: Text {
                                text: "Cancel"
                                font: Theme.caption()
                                color: Theme.textMuted
                            }
                            onClicked: root.cancelWait()
                        }
                    }
                }

                // Error card: as wide as its message, wrapping only at the column's width.
                Rectangle {
                    objectName: "errorCard"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: errorRow.implicitWidth + 2 * Theme.spacing16
                    Layout.maximumWidth: parent.width
                    visible: root.hasError
                    implicitHeight: errorRow.implicitHeight + 2 * Theme.spacing12
                    radius: Theme.radiusSm
                    color: Theme.opacity(Theme.error, 0.1)
                    border.width: 1
                    border.color: Theme.opacity(Theme.error, 0.3)
                    ItemMaker {
                        id: errorRow
                        anchors.fill: parent
                        anchors.leftMargin: Theme.spacing16
                        anchors.rightMargin: Theme.spacing16
                        active: root.hiddenPartsMade || root.hasError
                        sourceComponent: RowLayout {
                            spacing: Theme.spacing12
                            Icon { name: "exclamationmark.triangle.fill"; size: 14; color: Theme.error }
                            Text {
                                objectName: "errorText"
                                Layout.fillWidth: true
                                text: root.hasError ? root.authManager.errorMessage : ""
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: Theme.subheadline()
                                color: Theme.error
                            }
                        }
                    }
                }
            }
        }
    }
}
