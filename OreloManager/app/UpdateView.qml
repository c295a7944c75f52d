import QtQuick
import OreloManager
import QtQuick.Layouts

// The "Updates" tab: installed and latest plugin version, the update or up-to-date card, release
// notes, errors, download and install, and a new check. Everything shown comes from the shared
// update manager, which lives on when the tab is left.
Item {
    id: root
    objectName: "updateView"

    // The update manager; the application's shared one unless a caller hands another.
    property UpdateManager updateManager: UpdateManager

    readonly property bool hasLatest: root.updateManager.hasLatestVersion
    readonly property bool hasNotes: root.updateManager.hasReleaseNotes && root.updateManager.releaseNotes !== ""
    readonly property bool hasError: root.updateManager.hasErrorMessage
    readonly property bool hasStatus: root.updateManager.hasStatusMessage

    // Each time the page is shown: check, unless a latest version is already known. That check
    // belongs to the page and ends with it; the button's checks run on.
    Component.onCompleted: {
        if (!hasLatest)
            root.updateManager.startPageCheck()
    }
    Component.onDestruction: root.updateManager.cancelPageCheck()

    component VersionItem: Column {
        id: item
        property string label
        property string version
        spacing: 4
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: item.label
            font: Theme.system(11)
            color: Theme.textMuted
        }
        Text {
            objectName: "versionValue_" + item.label
            anchors.horizontalCenter: parent.horizontalCenter
            text: item.version
            textFormat: Text.PlainText
            font: Theme.system(16, Font.DemiBold, Theme.Monospaced)
            color: Theme.foreground
        }
    }
    component IconBadge: Rectangle {
        property string symbol
        property color tint
        implicitWidth: 36
        implicitHeight: 36
        radius: 18
        color: Theme.opacity(tint, 0.12)
        Icon { anchors.centerIn: parent; name: parent.symbol; size: 18; color: parent.tint }
    }

    ScrollingPage {
        anchors.fill: parent

        // Version card.
        Item {
            objectName: "versionCard"
            Layout.fillWidth: true
            implicitHeight: versionColumn.implicitHeight
            PanelBackground { anchors.fill: parent }
            ColumnLayout {
                id: versionColumn
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0
                PanelHeader { title: "Version Info" }
                PanelDivider { }
                // The two versions share the width equally on either side of the line.
                Item {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    Layout.bottomMargin: 16
                    implicitHeight: 40
                    VersionItem {
                        width: (parent.width - 1) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Installed"
                        version: root.updateManager.pluginInstalled ? root.updateManager.installedVersion : "Not Installed"
                    }
                    Rectangle { x: (parent.width - 1) / 2; width: 1; height: 40; color: Theme.border }
                    VersionItem {
                        x: (parent.width + 1) / 2
                        width: (parent.width - 1) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Latest"
                        version: root.updateManager.isChecking ? "..." : root.hasLatest ? root.updateManager.latestVersion : "\u2014"
                    }
                }
            }
        }

        // Update card.
        Item {
            objectName: "updateAvailableCard"
            Layout.fillWidth: true
            visible: root.updateManager.updateAvailable
            implicitHeight: updateColumn.implicitHeight + 32
            PanelBackground { anchors.fill: parent }
            ColumnLayout {
                id: updateColumn
                anchors.fill: parent
                anchors.margins: 16
                spacing: 14
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    IconBadge { symbol: "arrow.down.circle.fill"; tint: Theme.accent }
                    ColumnLayout {
                        spacing: 3
                        Text {
                            objectName: "updateTitle"
                            text: root.updateManager.pluginInstalled ? "Update Available" : "Plugin Not Installed"
                            font: Theme.system(14, Font.DemiBold)
                            color: Theme.foreground
                        }
                        Text {
                            objectName: "readyToInstallText"
                            visible: root.hasLatest
                            text: "Version " + root.updateManager.latestVersion + " is ready to install"
                            textFormat: Text.PlainText
                            font: Theme.system(12)
                            color: Theme.textMuted
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
                ColumnLayout {
                    objectName: "progressSection"
                    Layout.fillWidth: true
                    visible: root.updateManager.isDownloading
                    spacing: 8
                    Rectangle {
                        objectName: "progressBar"
                        Layout.fillWidth: true
                        implicitHeight: 4
                        radius: 2
                        color: Theme.border
                        Rectangle {
                            width: parent.width * Math.max(0, Math.min(1, root.updateManager.downloadProgress))
                            height: parent.height
                            radius: 2
                            color: Theme.accent
                        }
                    }
                    Text {
                        objectName: "progressStatus"
                        Layout.fillWidth: true
                        visible: root.hasStatus
                        text: root.hasStatus ? root.updateManager.statusMessage : ""
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        font: Theme.system(11)
                        color: Theme.textMuted
                    }
                }
                PrimaryButtonStyle {
                    objectName: "installButton"
                    Layout.fillWidth: true
                    enabled: !root.updateManager.isDownloading
                    busy: root.updateManager.isDownloading
                    text: root.updateManager.isDownloading ? "Installing..." : "Download & Install"
                    iconName: "square.and.arrow.down.fill"
                    onClicked: root.updateManager.startDownloadAndInstall()
                }
            }
        }

        // Up-to-date card.
        Item {
            objectName: "upToDateCard"
            Layout.fillWidth: true
            visible: !root.updateManager.updateAvailable && root.hasLatest
            implicitHeight: upToDateRow.implicitHeight + 32
            PanelBackground { anchors.fill: parent }
            RowLayout {
                id: upToDateRow
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                IconBadge { symbol: "checkmark.circle.fill"; tint: Theme.success }
                ColumnLayout {
                    spacing: 3
                    Text { text: "You're up to date!"; font: Theme.system(14, Font.DemiBold); color: Theme.foreground }
                    Text { text: "The latest version is installed"; font: Theme.system(12); color: Theme.textMuted }
                }
                Item { Layout.fillWidth: true }
            }
        }

        // Release notes card.
        Item {
            objectName: "releaseNotesCard"
            Layout.fillWidth: true
            visible: root.hasNotes
            implicitHeight: notesColumn.implicitHeight
            PanelBackground { anchors.fill: parent }
            ColumnLayout {
                id: notesColumn
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0
                PanelHeader { title: "Release Notes" }
                PanelDivider { }
                Text {
                    objectName: "releaseNotesText"
                    Layout.fillWidth: true
                    Layout.margins: 16
                    text: root.hasNotes ? root.updateManager.releaseNotes : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.system(12)
                    color: Theme.opacity(Theme.foreground, 0.8)
                }
            }
        }

        // Error card.
        Rectangle {
            objectName: "errorCard"
            Layout.fillWidth: true
            visible: root.hasError
            implicitHeight: errorRow.implicitHeight + 28
            radius: 10
            color: Theme.opacity(Theme.error, 0.08)
            border.width: 1
            border.color: Theme.opacity(Theme.error, 0.2)
            RowLayout {
                id: errorRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                Icon { name: "exclamationmark.triangle.fill"; size: 13; color: Theme.error }
                Text {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    text: root.hasError ? root.updateManager.errorMessage : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.system(12)
                    color: Theme.opacity(Theme.error, 0.8)
                }
            }
        }

        SecondaryButtonStyle {
            objectName: "checkButton"
            Layout.fillWidth: true
            visible: !root.updateManager.updateAvailable
            enabled: !root.updateManager.isChecking && !root.updateManager.isDownloading
            busy: root.updateManager.isChecking
            text: root.updateManager.isChecking ? "Checking..." : "Check for Updates"
            iconName: "arrow.clockwise"
            onClicked: root.updateManager.startCheckForUpdates()
        }
    }
}
