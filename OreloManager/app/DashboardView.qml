import QtQuick
import OreloManager
import QtQuick.Controls
import QtQuick.Layouts

// The "Account" tab: the signed-in user's name, e-mail, credits and plan, refreshed from the
// service each time the page is shown and on request; billing page; sign-out.
Item {
    id: root
    objectName: "dashboardView"

    // Untyped like the content view's, which hands it on.
    property var authManager: AuthManager
    readonly property bool isRefreshing: model.isRefreshing

    readonly property string displayName: AccountPresentation.displayName(root.authManager.userName)
    readonly property string initial: AccountPresentation.initial(root.authManager.userName)
    readonly property string planName: AccountPresentation.planName(root.authManager.plan)
    readonly property bool isPro: AccountPresentation.isPro(root.authManager.plan)

    function refresh() {
        model.refresh()
    }

    DashboardViewModel {
        id: model
        authManager: root.authManager
    }

    Component.onCompleted: refresh()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.background }
            GradientStop { position: 1; color: Theme.opacity(Theme.muted, 0.2) }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: column
            width: Math.min(600, scroller.width - 2 * Theme.spacing32)
            x: (scroller.width - width) / 2
            spacing: Theme.spacing24

            Item { Layout.preferredHeight: Theme.spacing16 }

            Text {
                Layout.fillWidth: true
                text: "Account"
                font: Theme.largeTitle()
                color: Theme.foreground
            }

            // The local service moved to another address: why, and that the sign-in still holds.
            Text {
                objectName: "serviceNote"
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.authManager.serviceNote || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.subheadline()
                color: Theme.textMuted
            }

            // User card.
            Item {
                objectName: "userCard"
                Layout.fillWidth: true
                implicitHeight: userRow.implicitHeight + 2 * Theme.spacing20
                RaisedCardBackground { anchors.fill: parent }
                RowLayout {
                    id: userRow
                    anchors.fill: parent
                    anchors.margins: Theme.spacing20
                    spacing: Theme.spacing16

                    Item {
                        implicitWidth: 56
                        implicitHeight: 56
                        GradientRect {
                            anchors.fill: parent
                            radius: 28
                            gradient: ({
                                kind: "linear",
                                stops: [{ position: 0, color: Theme.opacity(Theme.accent, 0.3) },
                                        { position: 1, color: Theme.opacity(Theme.accent, 0.15) }],
                                start: Qt.point(0, 0),
                                end: Qt.point(1, 1)
                            })
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 28
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.opacity(Theme.accent, 0.4)
                        }
                        Text {
                            objectName: "avatarInitial"
                            anchors.centerIn: parent
                            text: root.initial
                            textFormat: Text.PlainText
                            font: Theme.system(24, Font.Bold)
                            color: Theme.accent
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacing4
                        Text {
                            objectName: "displayName"
                            Layout.fillWidth: true
                            text: root.displayName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: Theme.headline()
                            color: Theme.foreground
                        }
                        Text {
                            objectName: "userEmail"
                            Layout.fillWidth: true
                            text: root.authManager.userEmail
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: Theme.subheadline()
                            color: Theme.textMuted
                        }
                    }

                    KeyedButton {
                        id: refreshButton
                        objectName: "refreshButton"
                        background: FocusRing {
                            focusOf: refreshButton
                            cornerRadius: 12
                        }
                        implicitWidth: 24
                        implicitHeight: 24
                        enabled: !root.isRefreshing
                        onClicked: root.refresh()
                        contentItem: Icon {
                            objectName: "refreshIcon"
                            name: "arrow.clockwise"
                            size: 14
                            color: Theme.textMuted
                            RotationAnimator on rotation {
                                running: root.isRefreshing
                                from: 0
                                to: 360
                                duration: 800
                                loops: Animation.Infinite
                                onStopped: backToUpright.start()
                            }
                        }
                        RotationAnimator {
                            id: backToUpright
                            target: refreshButton.contentItem
                            to: 0
                            duration: 250
                        }
                    }
                }
            }

            // Credits card.
            Item {
                objectName: "creditsCard"
                Layout.fillWidth: true
                implicitHeight: creditsColumn.implicitHeight
                RaisedCardBackground { anchors.fill: parent }
                ColumnLayout {
                    id: creditsColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: Theme.spacing20
                        Layout.rightMargin: Theme.spacing20
                        Layout.topMargin: Theme.spacing20
                        Layout.bottomMargin: Theme.spacing16
                        Text { text: "Credits"; font: Theme.caption(); color: Theme.textMuted }
                        Item { Layout.fillWidth: true }
                        Icon { name: "diamond.fill"; size: 13; color: Theme.accent }
                    }
                    Rectangle { Layout.fillWidth: true; implicitHeight: 0.5; color: Theme.opacity(Theme.border, 0.5) }
                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: Theme.spacing24
                        Layout.bottomMargin: Theme.spacing24
                        Layout.leftMargin: Theme.spacing20
                        Layout.rightMargin: Theme.spacing20
                        spacing: Theme.spacing6
                        Text {
                            id: balance
                            objectName: "creditsValue"
                            text: AccountPresentation.creditsText(root.authManager.credits)
                            font: Theme.system(56, Font.Bold)
                            color: Theme.foreground
                        }
                        Text {
                            text: "credits"
                            font: Theme.headline()
                            color: Theme.textMuted
                            // Sits on the number's baseline.
                            y: balance.baselineOffset - baselineOffset
                        }
                    }
                    Rectangle { Layout.fillWidth: true; implicitHeight: 0.5; color: Theme.opacity(Theme.border, 0.5) }
                    KeyedButton {
                        id: buyCreditsButton
                        objectName: "buyCreditsButton"
                        background: FocusRing {
                            focusOf: buyCreditsButton
                            cornerRadius: 0
                        }
                        Layout.fillWidth: true
                        topPadding: Theme.spacing16
                        bottomPadding: Theme.spacing16
                        onClicked: AppInfo.openBillingPage()
                        contentItem: Item {
                            implicitHeight: children[0].implicitHeight
                            Row {
                                anchors.centerIn: parent
                                spacing: Theme.spacing8
                                Icon { name: "plus.circle.fill"; size: 14; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                                Text { text: "Buy Credits"; font: Theme.headline(); color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                            }
                        }
                    }
                }
            }

            // Plan card.
            Item {
                objectName: "planCard"
                Layout.fillWidth: true
                implicitHeight: planRow.implicitHeight + 2 * Theme.spacing20
                RaisedCardBackground { anchors.fill: parent }
                RowLayout {
                    id: planRow
                    anchors.fill: parent
                    anchors.margins: Theme.spacing20
                    ColumnLayout {
                        spacing: Theme.spacing6
                        Text { text: "Plan"; font: Theme.caption(); color: Theme.textMuted }
                        Text {
                            objectName: "planName"
                            text: root.planName
                            textFormat: Text.PlainText
                            font: Theme.title2()
                            color: Theme.foreground
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Rectangle {
                        objectName: "planBadge"
                        implicitWidth: badgeText.implicitWidth + 2 * Theme.spacing12
                        implicitHeight: badgeText.implicitHeight + 2 * Theme.spacing6
                        radius: Theme.radiusXs
                        color: root.isPro ? Theme.opacity(Theme.accent, 0.15) : Theme.muted
                        border.width: 1
                        border.color: root.isPro ? Theme.opacity(Theme.accent, 0.4) : Theme.opacity(Theme.border, 0.5)
                        Text {
                            id: badgeText
                            objectName: "planBadgeText"
                            anchors.centerIn: parent
                            text: root.isPro ? "PRO" : "FREE"
                            font: Theme.system(10, Font.Bold)
                            color: root.isPro ? Theme.accent : Theme.textMuted
                        }
                    }
                }
            }

            // Action buttons.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacing12
                SecondaryButtonStyle {
                    objectName: "manageBillingButton"
                    Layout.fillWidth: true
                    text: "Manage Billing"
                    iconName: "creditcard.fill"
                    onClicked: AppInfo.openBillingPage()
                }
                DestructiveButtonStyle {
                    objectName: "signOutButton"
                    Layout.fillWidth: true
                    text: "Sign Out"
                    iconName: "rectangle.portrait.and.arrow.right"
                    onClicked: root.authManager.signOut()
                }
            }

            Item { Layout.preferredHeight: Theme.spacing40 }
        }
    }
}
