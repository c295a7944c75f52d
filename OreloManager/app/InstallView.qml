import QtQuick
import OreloManager
import QtQuick.Layouts

// The plugin's own management page: whether it is installed and which version, install,
// reinstall and uninstall, the results of these, and what the plugin needs. All work is done by
// the shared plugin manager; no other view opens this page.
Item {
    id: root
    objectName: "installView"

    // The plugin manager; the application's shared one unless a caller hands another.
    property PluginManager pluginManager: PluginManager

    readonly property bool hasVersion: root.pluginManager.hasInstalledVersion
    readonly property bool hasStatus: root.pluginManager.hasStatusMessage
    readonly property bool hasError: root.pluginManager.hasErrorMessage

    Component.onCompleted: root.pluginManager.detectInstallation()

    component MessageRow: Rectangle {
        id: messageBox
        property string message
        property bool isError: false
        Layout.fillWidth: true
        implicitHeight: messageRow.implicitHeight + 20
        color: isError ? Theme.opacity(Theme.systemRed, 0.05) : Theme.opacity(Theme.accent, 0.05)
        RowLayout {
            id: messageRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 10
            Icon {
                name: messageBox.isError ? "exclamationmark.triangle.fill" : "info.circle.fill"
                size: 12
                color: messageBox.isError ? Theme.systemRed : Theme.accent
            }
            Text {
                objectName: messageBox.isError ? "errorText" : "statusText"
                Layout.fillWidth: true
                text: messageBox.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.system(12)
                color: messageBox.isError ? Theme.opacity(Theme.systemRed, 0.8) : Theme.textMuted
            }
        }
    }
    component RequirementRow: RowLayout {
        id: requirement
        property string icon
        property color iconColor
        property string title
        property string subtitle
        Layout.fillWidth: true
        spacing: 12
        Icon {
            Layout.preferredWidth: 20
            name: requirement.icon
            size: 14
            color: requirement.iconColor
        }
        ColumnLayout {
            spacing: 2
            Text { text: requirement.title; textFormat: Text.PlainText; font: Theme.system(13); color: Theme.foreground }
            Text { text: requirement.subtitle; textFormat: Text.PlainText; font: Theme.system(11); color: Theme.textMuted }
        }
        Item { Layout.fillWidth: true }
    }

    ScrollingPage {
        anchors.fill: parent

        // Header card.
        Item {
            objectName: "headerCard"
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 32
            PanelBackground { anchors.fill: parent }
            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.margins: 16
                spacing: 14
                Rectangle {
                    implicitWidth: 44
                    implicitHeight: 44
                    radius: 10
                    color: Theme.opacity(Theme.accent, 0.12)
                    Icon { anchors.centerIn: parent; name: "puzzlepiece.extension.fill"; size: 20; color: Theme.accent }
                }
                ColumnLayout {
                    spacing: 3
                    Text { text: "Orelo Plugin"; font: Theme.system(15, Font.DemiBold); color: Theme.foreground }
                    Text { text: "DaVinci Resolve Workflow Integration"; font: Theme.system(12); color: Theme.textMuted }
                }
                Item { Layout.fillWidth: true }
            }
        }

        // Status card.
        Item {
            objectName: "statusCard"
            Layout.fillWidth: true
            implicitHeight: statusColumn.implicitHeight
            PanelBackground { anchors.fill: parent }
            ColumnLayout {
                id: statusColumn
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0
                PanelHeader { title: "Installation Status" }
                PanelDivider { }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 12
                    Rectangle {
                        objectName: "statusDot"
                        implicitWidth: 8
                        implicitHeight: 8
                        radius: 4
                        color: root.pluginManager.isInstalled ? Theme.systemGreen : Theme.opacity(Theme.systemRed, 0.7)
                    }
                    ColumnLayout {
                        spacing: 3
                        Text {
                            objectName: "installedText"
                            text: root.pluginManager.isInstalled ? "Installed" : "Not Installed"
                            font: Theme.system(14, Font.DemiBold)
                            color: Theme.foreground
                        }
                        Text {
                            objectName: "versionText"
                            visible: root.hasVersion
                            text: "Version " + root.pluginManager.installedVersion
                            textFormat: Text.PlainText
                            font: Theme.system(12)
                            color: Theme.textMuted
                        }
                    }
                    Item { Layout.fillWidth: true }
                    SmallSpinner {
                        objectName: "statusSpinner"
                        visible: root.pluginManager.isLoading
                        color: Theme.accent
                    }
                }
                PanelDivider { visible: root.hasStatus }
                MessageRow {
                    objectName: "statusRow"
                    visible: root.hasStatus
                    message: root.hasStatus ? root.pluginManager.statusMessage : ""
                }
                PanelDivider { visible: root.hasError }
                MessageRow {
                    objectName: "errorRow"
                    visible: root.hasError
                    isError: true
                    message: root.hasError ? root.pluginManager.errorMessage : ""
                }
            }
        }

        // Action section.
        ColumnLayout {
            objectName: "actionSection"
            Layout.fillWidth: true
            spacing: 10
            SecondaryButtonStyle {
                objectName: "reinstallButton"
                Layout.fillWidth: true
                visible: root.pluginManager.isInstalled
                enabled: !root.pluginManager.isLoading
                busy: root.pluginManager.isLoading
                text: root.pluginManager.isLoading ? "Working..." : "Reinstall Plugin"
                iconName: "arrow.triangle.2.circlepath"
                onClicked: root.pluginManager.startReinstall()
            }
            DestructiveButtonStyle {
                objectName: "uninstallButton"
                Layout.fillWidth: true
                visible: root.pluginManager.isInstalled
                enabled: !root.pluginManager.isLoading
                text: "Uninstall Plugin"
                iconName: "trash.fill"
                onClicked: confirm.open()
            }
            PrimaryButtonStyle {
                objectName: "installButton"
                Layout.fillWidth: true
                visible: !root.pluginManager.isInstalled
                enabled: !root.pluginManager.isLoading
                busy: root.pluginManager.isLoading
                spinnerColor: Theme.foreground
                text: root.pluginManager.isLoading ? "Installing..." : "Install Plugin"
                iconName: "square.and.arrow.down.fill"
                onClicked: root.pluginManager.startInstall()
            }
        }

        // Requirements card.
        Item {
            objectName: "requirementsCard"
            Layout.fillWidth: true
            implicitHeight: requirementsColumn.implicitHeight
            PanelBackground { anchors.fill: parent }
            ColumnLayout {
                id: requirementsColumn
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0
                PanelHeader { title: "Requirements" }
                PanelDivider { }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 10
                    RequirementRow {
                        objectName: "requirementResolve"
                        icon: "checkmark.circle.fill"
                        iconColor: Theme.systemGreen
                        title: "DaVinci Resolve Studio " + AppInfo.minResolveVersion + "+"
                        subtitle: "Free version not supported"
                    }
                    // A macOS version is no requirement of the plugin anywhere else.
                    RequirementRow {
                        objectName: "requirementMacOS"
                        visible: Qt.platform.os === "osx"
                        icon: "checkmark.circle.fill"
                        iconColor: Theme.systemGreen
                        title: "macOS 12 or later"
                        subtitle: "Monterey, Ventura, Sonoma, Sequoia"
                    }
                    RequirementRow {
                        icon: "checkmark.circle.fill"
                        iconColor: Theme.systemGreen
                        title: "Admin privileges"
                        subtitle: "Required for plugin installation"
                    }
                }
            }
        }

    }

    ConfirmDialog {
        id: confirm
        objectName: "uninstallConfirm"
        title: "Uninstall Orelo?"
        message: "This will remove the Orelo plugin from DaVinci Resolve. You can reinstall it at any time."
        confirmText: "Uninstall"
        onConfirmed: root.pluginManager.startUninstall()
    }
}
