import QtQuick
import OreloManager
import OreloTest

// The plugin install page, against a plugin folder of its own and a runner that needs no rights.
ViewHarness {
    id: testCase
    name: "Install"

    Component { id: installComponent; InstallView { } }

    function init() {
        WindowTestSupport.reset()
    }

    function pageFor(version) {
        const plugin = WindowTestSupport.newPluginFolder(version)
        const manager = WindowTestSupport.newPluginManager(plugin)
        return { view: show(installComponent, { pluginManager: manager }), manager: manager, plugin: plugin }
    }

    function test_notInstalled() {
        const p = pageFor("<none>")
        compare(byName(p.view, "installedText").text, "Not Installed")
        verify(!shown(byName(p.view, "versionText")))
        verify(shown(byName(p.view, "installButton")))
        compare(byName(p.view, "installButton").text, "Install Plugin")
        verify(!shown(byName(p.view, "reinstallButton")))
        verify(!shown(byName(p.view, "uninstallButton")))
        save(p.view, "install_not_installed.png")
    }

    // What the requirements card lists holds on this system: no macOS version with a green tick
    // on another system.
    function test_requirementsOfThisSystem() {
        const p = pageFor("<none>")
        const texts = []
        const collect = item => {
            if (!item.visible)
                return
            if (item.text !== undefined && typeof item.text === "string")
                texts.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                collect(item.children[i])
        }
        collect(byName(p.view, "requirementsCard"))
        verify(texts.indexOf("Admin privileges") >= 0, JSON.stringify(texts))
        const macOS = texts.filter(t => t.indexOf("macOS") >= 0)
        compare(macOS.length, Qt.platform.os === "osx" ? 1 : 0, JSON.stringify(texts))
    }

    function test_installedAndUnknownVersion_data() {
        return [
            { tag: "with version", version: "0.1.0-beta", shown: "Version 0.1.0-beta" },
            { tag: "without version file", version: "", shown: "Version Unknown" }
        ]
    }
    function test_installedAndUnknownVersion(data) {
        const p = pageFor(data.version)
        compare(byName(p.view, "installedText").text, "Installed")
        compare(byName(p.view, "versionText").text, data.shown)
        verify(shown(byName(p.view, "reinstallButton")))
        verify(shown(byName(p.view, "uninstallButton")))
        verify(!shown(byName(p.view, "installButton")))
        compare(byName(p.view, "requirementResolve").title, "DaVinci Resolve Studio 18+")
        if (data.version !== "")
            save(p.view, "install_installed.png")
    }

    function test_installWhileRunningAndAfter() {
        const p = pageFor("<none>")
        WindowTestSupport.holdRunner(true)
        click(byName(p.view, "installButton"))
        tryCompare(p.manager, "isLoading", true)
        const install = byName(p.view, "installButton")
        compare(install.text, "Installing...")
        verify(!install.enabled)
        verify(shown(byName(p.view, "statusSpinner")))
        compare(byName(p.view, "statusText").text, "Installing plugin...")
        save(p.view, "install_installing.png")
        WindowTestSupport.releaseRunner()
        tryCompare(p.manager, "isLoading", false, 20000)
        compare(byName(p.view, "installedText").text, "Installed")
        compare(byName(p.view, "statusText").text, "Plugin installed successfully!")
        verify(shown(byName(p.view, "reinstallButton")))
    }

    function test_uninstallConfirmation() {
        const p = pageFor("0.1.0-beta")
        click(byName(p.view, "uninstallButton"))
        const dialog = byName(p.view, "uninstallConfirm")
        tryCompare(dialog, "opened", true)
        // The message starts where the title does.
        compare(dialog.contentItem.mapToItem(dialog.contentItem.parent, 0, 0).x, dialog.header.leftPadding)
        save(p.view, "install_confirm.png")
        click(byName(dialog.footer, "dialogCancelButton"))
        tryCompare(dialog, "visible", false)
        wait(100)
        compare(WindowTestSupport.runnerCalls, 0)
        compare(WindowTestSupport.pluginVersionOnDisk(p.plugin), "0.1.0-beta")

        click(byName(p.view, "uninstallButton"))
        tryCompare(dialog, "opened", true)
        click(byName(dialog.footer, "dialogConfirmButton"))
        tryCompare(p.manager, "isLoading", false, 20000)
        compare(WindowTestSupport.runnerCalls, 1)
        compare(byName(p.view, "installedText").text, "Not Installed")
        compare(byName(p.view, "statusText").text, "Plugin uninstalled.")
    }

    function test_reinstallTexts() {
        const p = pageFor("0.1.0-beta")
        WindowTestSupport.holdRunner(true)
        click(byName(p.view, "reinstallButton"))
        tryCompare(p.manager, "isLoading", true)
        compare(byName(p.view, "reinstallButton").text, "Working...")
        verify(!byName(p.view, "reinstallButton").enabled)
        verify(!byName(p.view, "uninstallButton").enabled)
        compare(byName(p.view, "uninstallButton").text, "Uninstall Plugin")
        // First half done: the page shows the plugin gone and the install half running.
        WindowTestSupport.releaseRunner()
        WindowTestSupport.holdRunner(true)
        tryCompare(byName(p.view, "installedText"), "text", "Not Installed", 20000)
        compare(byName(p.view, "installButton").text, "Installing...")
        verify(!byName(p.view, "installButton").enabled)
        WindowTestSupport.releaseRunner()
        tryCompare(p.manager, "isLoading", false, 20000)
        compare(byName(p.view, "installedText").text, "Installed")
        verify(shown(byName(p.view, "reinstallButton")))
    }

    function test_statusAndErrorTogether() {
        const p = pageFor("0.1.0-beta")
        WindowTestSupport.failRunner("Not authorized")
        click(byName(p.view, "reinstallButton"))
        tryCompare(p.manager, "isLoading", false, 20000)
        verify(shown(byName(p.view, "errorRow")))
        compare(byName(p.view, "errorText").text.indexOf("Not authorized") >= 0, true)
        save(p.view, "install_error.png")
    }
}
