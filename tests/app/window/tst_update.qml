import QtQuick
import OreloManager
import OreloTest

// The update page in each state, with a runner that needs no rights.
ViewHarness {
    id: testCase
    name: "Update"

    Component { id: updateComponent; UpdateView { } }

    function init() {
        WindowTestSupport.reset()
    }

    function pageFor(installed, record, delayMs) {
        WindowTestSupport.setDefault("GET", "/api/v1/version", record.status || 200, record.body, delayMs || 0)
        const plugin = WindowTestSupport.newPluginFolder(installed)
        const manager = WindowTestSupport.newUpdateManager(plugin)
        const view = show(updateComponent, { updateManager: manager })
        return { view: view, manager: manager, plugin: plugin }
    }

    function latestText(view) {
        return byName(view, "versionValue_Latest").text
    }

    function test_upToDate() {
        const p = pageFor("0.1.0-beta", { body: { version: "0.1.0" } })
        tryCompare(p.manager, "isChecking", false, 20000)
        compare(byName(p.view, "versionValue_Installed").text, "0.1.0-beta")
        compare(latestText(p.view), "0.1.0")
        verify(shown(byName(p.view, "upToDateCard")))
        verify(!shown(byName(p.view, "updateAvailableCard")))
        verify(shown(byName(p.view, "checkButton")))
        verify(!shown(byName(p.view, "releaseNotesCard")))
        save(p.view, "update_uptodate.png")
    }

    // No plugin folder: the page says nothing is installed and offers the latest version, never
    // that the latest one is installed.
    function test_nothingInstalled() {
        const p = pageFor("<none>", { body: { version: "0.1.0-beta" } })
        tryCompare(p.manager, "isChecking", false, 20000)
        compare(byName(p.view, "versionValue_Installed").text, "Not Installed")
        compare(latestText(p.view), "0.1.0-beta")
        verify(!shown(byName(p.view, "upToDateCard")))
        verify(shown(byName(p.view, "updateAvailableCard")))
        compare(byName(p.view, "updateTitle").text, "Plugin Not Installed")
        compare(byName(p.view, "readyToInstallText").text, "Version 0.1.0-beta is ready to install")
        save(p.view, "update_nothing_installed.png")
    }

    function test_checkingShowsDots() {
        const p = pageFor("0.1.0-beta", { body: { version: "0.2.0" } }, 800)
        tryCompare(p.manager, "isChecking", true)
        compare(latestText(p.view), "...")
        const check = byName(p.view, "checkButton")
        compare(check.text, "Checking...")
        verify(!check.enabled)
        save(p.view, "update_checking.png")
        tryCompare(p.manager, "isChecking", false, 20000)
    }

    function test_updateAvailableWithNotes() {
        const notes = "Line one\n<b>not bold</b>\n" + "A long line that wraps. ".repeat(20)
        const p = pageFor("0.1.0-beta", { body: { version: "0.2.0", release_notes: notes } })
        tryCompare(p.manager, "updateAvailable", true, 20000)
        verify(shown(byName(p.view, "updateAvailableCard")))
        compare(byName(p.view, "readyToInstallText").text, "Version 0.2.0 is ready to install")
        verify(!shown(byName(p.view, "checkButton")))
        const text = byName(p.view, "releaseNotesText")
        compare(text.text, notes)
        compare(text.textFormat, Text.PlainText)
        verify(text.lineCount > 3)
        save(p.view, "update_available.png")
    }

    function test_noDownloadAddress() {
        const p = pageFor("0.1.0-beta", { body: { version: "0.2.0" } })
        tryCompare(p.manager, "updateAvailable", true, 20000)
        click(byName(p.view, "installButton"))
        tryVerify(function() { return shown(byName(p.view, "errorCard")) })
        compare(byName(p.view, "errorText").text, "No download URL available")
        verify(shown(byName(p.view, "updateAvailableCard")))
        verify(byName(p.view, "installButton").enabled)
        compare(WindowTestSupport.runnerCalls, 0)
        save(p.view, "update_nourl.png")
    }

    function test_packageNotFound() {
        const p = pageFor("0.1.0-beta",
                          { body: { version: "0.2.0", download_url: WindowTestSupport.serviceUrl + "/files/missing.zip" } })
        tryCompare(p.manager, "updateAvailable", true, 20000)
        click(byName(p.view, "installButton"))
        tryCompare(p.manager, "isDownloading", false, 20000)
        tryVerify(function() { return shown(byName(p.view, "errorCard")) })
        verify(byName(p.view, "errorText").text.indexOf("404") >= 0)
        verify(shown(byName(p.view, "updateAvailableCard")))
        verify(byName(p.view, "installButton").enabled)
        compare(WindowTestSupport.runnerCalls, 0)
        compare(WindowTestSupport.pluginVersionOnDisk(p.plugin), "0.1.0-beta")
        save(p.view, "update_404.png")
    }

    function test_failedCheckBeforeAnyVersion() {
        const p = pageFor("0.1.0-beta", { status: 503, body: "down" })
        tryCompare(p.manager, "isChecking", false, 20000)
        compare(latestText(p.view), "\u2014")
        verify(shown(byName(p.view, "errorCard")))
        verify(!shown(byName(p.view, "upToDateCard")))
        verify(shown(byName(p.view, "checkButton")))
    }

    // A successful install: the progress section while it runs, then the up-to-date card, the
    // installed version read from the plugin folder, and no second offer of the same update.
    function test_successfulInstall() {
        const url = WindowTestSupport.servePackage("0.2.0")
        const p = pageFor("0.1.0-beta", { body: { version: "0.2.0", download_url: url } })
        tryCompare(p.manager, "updateAvailable", true, 20000)
        WindowTestSupport.holdRunner(true)
        click(byName(p.view, "installButton"))
        tryVerify(function() { return WindowTestSupport.runnerCalls === 1 }, 20000)
        verify(shown(byName(p.view, "progressSection")))
        compare(p.manager.downloadProgress, 0.8)
        const install = byName(p.view, "installButton")
        compare(install.text, "Installing...")
        verify(!install.enabled)
        verify(!shown(byName(p.view, "checkButton")))
        save(p.view, "update_installing.png")
        WindowTestSupport.releaseRunner()
        tryCompare(p.manager, "isDownloading", false, 20000)
        verify(shown(byName(p.view, "upToDateCard")))
        verify(!shown(byName(p.view, "updateAvailableCard")))
        verify(shown(byName(p.view, "checkButton")))
        compare(WindowTestSupport.pluginVersionOnDisk(p.plugin), "0.2.0")
        compare(byName(p.view, "versionValue_Installed").text, "0.2.0")
        save(p.view, "update_installed.png")

        click(byName(p.view, "checkButton"))
        tryCompare(p.manager, "isChecking", false, 20000)
        compare(p.manager.updateAvailable, false)
        verify(shown(byName(p.view, "upToDateCard")))
    }

    function test_failedInstallOffersRetry() {
        const url = WindowTestSupport.servePackage("0.2.0")
        const p = pageFor("0.1.0-beta", { body: { version: "0.2.0", download_url: url } })
        tryCompare(p.manager, "updateAvailable", true, 20000)
        WindowTestSupport.failRunner("Request dismissed")
        click(byName(p.view, "installButton"))
        tryCompare(p.manager, "isDownloading", false, 20000)
        compare(byName(p.view, "errorText").text, "Install failed: Request dismissed. The plugin goes to " + p.plugin + ".")
        verify(byName(p.view, "installButton").enabled)
        compare(WindowTestSupport.pluginVersionOnDisk(p.plugin), "0.1.0-beta")
    }

    // Shown again with a known latest version: no new check.
    function test_noSecondCheckWhenKnown() {
        const p = pageFor("0.1.0-beta", { body: { version: "0.1.0-beta" } })
        tryCompare(p.manager, "isChecking", false, 20000)
        const again = show(updateComponent, { updateManager: p.manager })
        wait(100)
        compare(WindowTestSupport.requestCount("GET", "/api/v1/version"), 1)
        verify(shown(byName(again, "upToDateCard")))
    }
}
