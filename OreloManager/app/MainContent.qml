pragma ComponentBehavior: Bound
import QtQuick
import OreloManager
import QtQuick.Layouts

// The signed-in window: the sidebar beside the selected tab. It has a file of its own and is made
// only once signed in, so that its controls and their modules stay out of the first frame. A tab's
// page is made anew each time it is selected and destroyed when another is chosen.
RowLayout {
    id: mainRow
    objectName: "mainContent"
    spacing: 0

    // The window's content, which keeps the selected tab across a sign-out and hands the managers.
    required property ContentView content

    // Leaving the mining tab ends its page; a mine still running asks first, since its
    // run, files and settings go with it.
    property int pendingTab: -1
    function mineRunning() {
        const loader = tabContent.item as Loader
        const view = loader ? loader.item as MineView : null
        return !!(view && view.flow && view.flow.mining)
    }
    function chooseTab(tab) {
        if (tab !== mainRow.content.selectedTab && mainRow.content.selectedTab === ContentView.Mine && mineRunning()) {
            pendingTab = tab
            leaveMineDialog.open()
            return
        }
        mainRow.content.selectedTab = tab
    }

    ConfirmDialog {
        id: leaveMineDialog
        objectName: "leaveMineDialog"
        title: "Stop the running mine?"
        message: "Leaving stops the mine in progress. The chosen files and settings are cleared."
        confirmText: "Stop and Leave"
        cancelText: "Keep Mining"
        onConfirmed: {
            const tab = mainRow.pendingTab
            mainRow.pendingTab = -1
            if (tab >= 0)
                mainRow.content.selectedTab = tab
        }
        onRejected: mainRow.pendingTab = -1
    }

    // Sidebar.
    Item {
        objectName: "sidebar"
        Layout.preferredWidth: 220
        Layout.minimumWidth: 220
        Layout.maximumWidth: 220
        Layout.fillHeight: true

        Rectangle { anchors.fill: parent; color: Theme.surface }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.opacity(Theme.torchGlow, 0.04) }
                GradientStop { position: 0.5; color: "transparent" }
            }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spacing20
                Layout.rightMargin: Theme.spacing20
                Layout.topMargin: Theme.spacing32
                Layout.bottomMargin: Theme.spacing24
                spacing: Theme.spacing6
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacing12
                    PixelPickaxe { objectName: "sidebarLogo"; size: 22 }
                    Text {
                        text: "Orelo"
                        font: Theme.system(20, Font.Bold, Theme.Serif)
                        color: Theme.foreground
                    }
                    Item { Layout.fillWidth: true }
                }
                Text {
                    Layout.fillWidth: true
                    text: "Zizid Erezir"
                    font: Theme.system(12, Font.Normal, Theme.Serif, true)
                    color: Theme.opacity(Theme.textMuted, 0.5)
                }
            }

            DotRow { dotOpacity: 0.3 }

            // Navigation.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spacing16
                Layout.rightMargin: Theme.spacing16
                Layout.topMargin: Theme.spacing20
                spacing: Theme.spacing4
                Repeater {
                    model: [
                        { tab: ContentView.Mine, label: "Div Eviv", icon: "waveform.badge.magnifyingglass" },
                        { tab: ContentView.Account, label: "Account", icon: "person.circle" },
                        { tab: ContentView.Updates, label: "Updates", icon: "arrow.triangle.2.circlepath" }
                    ]
                    SidebarItem {
                        required property var modelData
                        objectName: "sidebarItem_" + modelData.label
                        Layout.fillWidth: true
                        iconName: modelData.icon
                        label: modelData.label
                        isSelected: mainRow.content.selectedTab === modelData.tab
                        onClicked: mainRow.chooseTab(modelData.tab)
                    }
                }
            }

            Item { Layout.fillHeight: true }

            // Footer.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                DotRow { dotOpacity: 0.2 }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.spacing20
                    Layout.rightMargin: Theme.spacing20
                    Layout.topMargin: Theme.spacing16
                    Layout.bottomMargin: Theme.spacing16
                    spacing: Theme.spacing8
                    Rectangle { width: 6; height: 6; radius: 3; color: Theme.success }
                    Text {
                        text: "Connected"
                        font: Theme.system(11, Font.Medium)
                        color: Theme.opacity(Theme.textMuted, 0.7)
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "versionText"
                        text: "v" + AppInfo.version
                        font: Theme.mono(10)
                        color: Theme.opacity(Theme.textMuted, 0.4)
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "sidebarDivider"
        Layout.preferredWidth: 0.5
        Layout.fillHeight: true
        color: Theme.opacity(Theme.border, 0.2)
    }

    ItemMaker {
        id: tabContent
        objectName: "tabContent"
        Layout.fillWidth: true
        Layout.fillHeight: true
        sourceComponent: mainRow.content.selectedTab === ContentView.Account ? dashboardTab
                       : mainRow.content.selectedTab === ContentView.Mine ? mineTab
                       : mainRow.content.selectedTab === ContentView.Updates ? updateTab : null
    }

    // The account and update pages load from their files when their tab is shown, so the
    // modules only they use stay out of the first window.
    Component {
        id: dashboardTab
        Loader { Component.onCompleted: setSource("DashboardView.qml", { authManager: mainRow.content.authManager }) }
    }
    Component {
        id: updateTab
        Loader { Component.onCompleted: setSource("UpdateView.qml", { updateManager: mainRow.content.updateManager }) }
    }
    Component {
        id: mineTab
        Loader {
            objectName: "mineLoader"
            source: "MineView.qml"
        }
    }
}
