import QtQuick
import OreloManager
import OreloTest
import "../../support/qml/Keyboard.js" as Keyboard

// The main window once signed in: sidebar, tabs made anew on every switch, shared managers.
ViewHarness {
    id: testCase
    name: "Sidebar"

    Component { id: contentComponent; ContentView { } }

    function init() {
        WindowTestSupport.reset()
    }

    function signedIn(content) {
        tryVerify(function() { return findChild(content, "sidebar") !== null }, 60000) // the whole main window is built
        waitForRendering(content)
    }

    function test_tabsAndSelection() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 1250, "Pro")
        WindowTestSupport.setDefault("GET", "/api/v1/version", 200, { version: "0.1.0-beta" })
        const updates = WindowTestSupport.newUpdateManager(WindowTestSupport.newPluginFolder("0.1.0-beta"))
        const content = show(contentComponent, { authManager: account, updateManager: updates })
        signedIn(content)
        compare(byName(content, "sidebar").width, 220)
        compare(byName(content, "sidebarDivider").width, 0.5)
        compare(byName(content, "versionText").text, "v1.0.0")
        const mine = byName(content, "sidebarItem_Div Eviv")
        const accountItem = byName(content, "sidebarItem_Account")
        const updatesItem = byName(content, "sidebarItem_Updates")
        verify(mine.isSelected)
        verify(findChild(content, "mineLoader"))
        save(content, "sidebar_mine.png")

        click(accountItem)
        verify(accountItem.isSelected && !mine.isSelected)
        tryCompare(byName(accountItem, "selectionBar"), "color", Theme.torchGlow)
        tryVerify(function() { return byName(mine, "selectionBar").color.a === 0 })
        compare(byName(accountItem, "itemText").font.weight, Font.DemiBold)
        compare(byName(mine, "itemText").font.weight, Font.Normal)
        verify(findChild(content, "dashboardView"))
        tryVerify(function() { return !findChild(content, "mineLoader") })
        save(content, "sidebar_account.png")

        click(updatesItem)
        tryVerify(function() { return findChild(content, "updateView") !== null })
        tryVerify(function() { return !findChild(content, "dashboardView") })
        tryVerify(function() { return !updates.isChecking })
        save(content, "sidebar_updates.png")

        // Clicking the selected item changes nothing.
        const page = findChild(content, "updateView")
        click(updatesItem)
        compare(findChild(content, "updateView"), page)
    }

    function test_hoverMarksOnlyUnselectedItems() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 10, "Free")
        const content = show(contentComponent, { authManager: account })
        signedIn(content)
        const accountItem = byName(content, "sidebarItem_Account")
        mouseMove(accountItem, accountItem.width / 2, accountItem.height / 2)
        tryCompare(accountItem, "isHovered", true)
        tryCompare(accountItem, "tint", Theme.textSecondary)
        const mine = byName(content, "sidebarItem_Div Eviv")
        mouseMove(mine, mine.width / 2, mine.height / 2)
        tryCompare(mine, "isHovered", true)
        tryCompare(mine, "tint", Theme.foreground)
    }

    // The sidebar by keyboard: Tab reaches its items, each with its focus mark, and Space or
    // Enter opens an item's tab.
    function test_keyboard() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 10, "Free")
        const content = show(contentComponent, { authManager: account })
        signedIn(content)
        content.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        compare(Keyboard.nameOf(Keyboard.focusItem(content)), "sidebarItem_Div Eviv")
        verify(Keyboard.markShown(Keyboard.focusItem(content)))
        save(content, "sidebar_keyboard_focus.png")
        const accountItem = Keyboard.tabTo(testCase, content, "sidebarItem_Account")
        verify(Keyboard.markShown(accountItem))
        keyClick(Qt.Key_Space)
        verify(accountItem.isSelected)
        tryVerify(() => findChild(content, "dashboardView") !== null)
        const updatesItem = Keyboard.tabTo(testCase, content, "sidebarItem_Updates")
        keyClick(Qt.Key_Return)
        verify(updatesItem.isSelected)
        tryVerify(() => findChild(content, "updateView") !== null)
    }

    // The update check runs on in the shared manager while its page is gone; coming back shows
    // its outcome and starts no second check.
    // The page's own check ends with the page: its request is aborted and the check ends at once
    // as a failed one; shown again, the page checks anew.
    function test_switchingTabsDuringUpdateCheck() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 10, "Free")
        WindowTestSupport.setDefault("GET", "/api/v1/version", 200, { version: "0.4.0", release_notes: "Notes" }, 1500)
        const updates = WindowTestSupport.newUpdateManager(WindowTestSupport.newPluginFolder("0.1.0-beta"))
        const content = show(contentComponent, { authManager: account, updateManager: updates })
        signedIn(content)
        click(byName(content, "sidebarItem_Updates"))
        tryCompare(updates, "isChecking", true)
        tryVerify(function() { return WindowTestSupport.requestCount("GET", "/api/v1/version") === 1 })
        click(byName(content, "sidebarItem_Account"))
        click(byName(content, "sidebarItem_Div Eviv"))
        tryVerify(function() { return !findChild(content, "updateView") })
        // Well before the answer was due.
        tryCompare(updates, "isChecking", false, 500)
        compare(updates.latestVersion, undefined)
        compare(updates.updateAvailable, false)
        verify(updates.hasErrorMessage)
        // Once the late answer has gone out, nothing of it arrives.
        tryVerify(function() { return WindowTestSupport.answeredCount("GET", "/api/v1/version") === 1 }, 10000, "late answer sent")
        wait(100) // the sent bytes reach the client
        compare(updates.latestVersion, undefined)
        compare(updates.updateAvailable, false)

        click(byName(content, "sidebarItem_Updates"))
        const page = byName(content, "updateView")
        tryCompare(updates, "updateAvailable", true, 20000)
        verify(shown(byName(page, "updateAvailableCard")))
        compare(WindowTestSupport.requestCount("GET", "/api/v1/version"), 2)
    }

    // A check started with the button is the user's: it runs on when the tab is left.
    function test_buttonCheckOutlivesThePage() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 10, "Free")
        WindowTestSupport.setDefault("GET", "/api/v1/version", 200, { version: "0.1.0-beta" })
        const updates = WindowTestSupport.newUpdateManager(WindowTestSupport.newPluginFolder("0.1.0-beta"))
        const content = show(contentComponent, { authManager: account, updateManager: updates })
        signedIn(content)
        click(byName(content, "sidebarItem_Updates"))
        tryCompare(updates, "latestVersion", "0.1.0-beta", 20000)
        WindowTestSupport.setDefault("GET", "/api/v1/version", 200, { version: "0.4.0" }, 800)
        click(byName(byName(content, "updateView"), "checkButton"))
        tryCompare(updates, "isChecking", true)
        click(byName(content, "sidebarItem_Account"))
        tryVerify(function() { return !findChild(content, "updateView") })
        tryCompare(updates, "isChecking", false, 20000)
        compare(updates.latestVersion, "0.4.0")
        compare(updates.updateAvailable, true)
        compare(updates.errorMessage, undefined)
    }

    // A sign-out from the account page brings the sign-in view back; signing in again shows the
    // tab that was selected.
    function test_signOutAndBack() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 10, "Free")
        const content = show(contentComponent, { authManager: account })
        signedIn(content)
        click(byName(content, "sidebarItem_Account"))
        const dashboard = byName(content, "dashboardView")
        click(byName(dashboard, "signOutButton"))
        tryVerify(function() { return findChild(content, "signInView") !== null })
        tryVerify(function() { return !findChild(content, "sidebar") })
        account.startSignInWithToken("again")
        signedIn(content)
        compare(content.selectedTab, 0)
        verify(findChild(content, "dashboardView"))
    }

    function test_neverLaidOutSmallerThanMinimum() {
        const account = WindowTestSupport.newAuthManager()
        const content = show(contentComponent, { authManager: account }, { width: 600, height: 400 })
        const gate = byName(content, "gate")
        compare(gate.width, 800)
        compare(gate.height, 560)
    }
}
