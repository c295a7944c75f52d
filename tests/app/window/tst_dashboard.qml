import QtQuick
import OreloManager
import OreloTest
import "../../support/qml/PlainTextCheck.js" as PlainTextCheck

// The account page against the fake service.
ViewHarness {
    id: testCase
    name: "Dashboard"

    Component { id: dashboardComponent; DashboardView { } }

    function init() {
        WindowTestSupport.reset()
    }

    function page(name, plan, credits) {
        const account = WindowTestSupport.signedInAuthManager(name, "someone@example.com", credits, plan)
        tryCompare(account, "isSignedIn", true, 20000)
        const view = show(dashboardComponent, { authManager: account })
        tryCompare(view, "isRefreshing", false, 20000)
        return view
    }

    function test_values_data() {
        return [
            { tag: "anna, Pro", name: "anna", plan: "Pro", credits: 1250,
              initial: "A", shown: "anna", planName: "Pro", badge: "PRO", creditsText: "1250" },
            { tag: "sharp s, Approved", name: "ßen", plan: "Approved", credits: 1,
              initial: "SS", shown: "ßen", planName: "Approved", badge: "PRO", creditsText: "1" },
            { tag: "no name, no plan", name: "", plan: "", credits: 0,
              initial: "", shown: "User", planName: "Free", badge: "FREE", creditsText: "0" },
            { tag: "markup stays text, Team", name: "<b>Bo</b>", plan: "Team", credits: -3,
              initial: "<", shown: "<b>Bo</b>", planName: "Team", badge: "FREE", creditsText: "-3" }
        ]
    }
    function test_values(data) {
        const view = page(data.name, data.plan, data.credits)
        compare(byName(view, "avatarInitial").text, data.initial)
        compare(byName(view, "displayName").text, data.shown)
        compare(byName(view, "displayName").textFormat, Text.PlainText)
        compare(byName(view, "planName").text, data.planName)
        compare(byName(view, "planBadgeText").text, data.badge)
        compare(byName(view, "creditsValue").text, data.creditsText)
        compare(byName(view, "userEmail").text, "someone@example.com")
        if (data.tag === "anna, Pro")
            save(view, "account.png")
        if (data.tag === "no name, no plan")
            save(view, "account_free.png")
    }

    // The service's name, e-mail address and plan are shown as written.
    function test_outsideTextIsPlain() {
        const names = PlainTextCheck.hostileNames
        const account = WindowTestSupport.signedInAuthManager(names[0], names[2] + "@example.com", 3, names[1])
        tryCompare(account, "isSignedIn", true, 20000)
        const view = show(dashboardComponent, { authManager: account })
        tryCompare(view, "isRefreshing", false, 20000)
        const seen = PlainTextCheck.check([view], names)
        compare(seen.faults, [])
        compare(seen.shown, 3)
        save(view, "account_hostile.png")
    }

    // Shown: one refresh; the button refreshes again and is disabled meanwhile.
    function test_refresh() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 5, "Pro")
        tryCompare(account, "isSignedIn", true, 20000)
        const before = WindowTestSupport.requestCount("GET", "/api/v1/me")
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200,
                           { id: "u1", name: "Ada", email: "ada@example.com", credits: 77, plan: "Pro" }, 600)
        const view = show(dashboardComponent, { authManager: account })
        // The first refresh may end while the window is still being drawn on a loaded machine:
        // the request it sent shows it.
        tryCompare(view, "isRefreshing", false, 20000)
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), before + 1)
        compare(byName(view, "creditsValue").text, "77")
        const button = byName(view, "refreshButton")
        verify(button.enabled)
        click(button)
        verify(view.isRefreshing)
        verify(!button.enabled)
        tryCompare(view, "isRefreshing", false, 20000)
        verify(button.enabled)
        tryCompare(byName(view, "refreshIcon"), "rotation", 0, 2000)
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), before + 2)
    }

    function test_billingAndSignOut() {
        const view = page("Ada", "Pro", 5)
        click(byName(view, "buyCreditsButton"))
        click(byName(view, "manageBillingButton"))
        compare(WindowTestSupport.openedUrls.length, 2)
        compare(WindowTestSupport.openedUrls[0], WindowTestSupport.serviceUrl + "/billing")
        compare(WindowTestSupport.openedUrls[1], WindowTestSupport.openedUrls[0])
        const account = view.authManager
        click(byName(view, "signOutButton"))
        compare(account.isSignedIn, false)
        compare(account.userName, "")
    }

    // A refresh still running when the page goes away ends quietly.
    function test_pageClosedDuringRefresh() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 5, "Pro")
        tryCompare(account, "isSignedIn", true, 20000)
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200,
                           { id: "u1", name: "Ada", email: "ada@example.com", credits: 9, plan: "Pro" }, 4000)
        // Closed as soon as it is made, before its first frame, while the refresh waits for its answer.
        let refreshing = false
        show(dashboardComponent, { authManager: account }, undefined, function(view) {
            refreshing = view.isRefreshing
            view.destroy()
        })
        verify(refreshing, "the refresh is still running when the page closes")
        tryCompare(account, "credits", 9, 15000)
    }
}
