import QtQuick
import OreloManager
import OreloTest
import "../../support/qml/Keyboard.js" as Keyboard

// The sign-in view and the gate in front of the window, against the fake service.
ViewHarness {
    id: testCase
    name: "SignIn"

    Component { id: contentComponent; ContentView { } }
    Component { id: signInComponent; SignInView { } }

    function init() {
        WindowTestSupport.reset()
    }

    function me(name) {
        return { id: "u1", name: name || "Ada", email: "ada@example.com", credits: 1250, plan: "Pro" }
    }

    // The one-time value of a sign-in page address the account opened.
    function stateOf(url) {
        const match = /[?&]state=([^&#]*)/.exec(String(url))
        return match ? match[1] : ""
    }
    // The browser's way back for the sign-in page opened last.
    function callbackFor(token) {
        const opened = WindowTestSupport.openedUrls
        return "orelo-manager://callback?token=" + token + "&state=" + stateOf(opened[opened.length - 1])
    }

    // The token section folds open or shut over a quarter of a second, clipping its controls
    // meanwhile: the test goes on once it has.
    function toggleTokenSection(view) {
        click(byName(view, "tokenToggle"))
        const section = byName(view, "tokenSection")
        tryVerify(function() { return section.opacity === (view.showTokenField ? 1 : 0) }, 5000, "the token section settles")
    }

    function test_startsOnSignIn() {
        const account = WindowTestSupport.newAuthManager()
        const content = show(contentComponent, { authManager: account })
        const view = byName(content, "signInView")
        verify(shown(view))
        verify(shown(byName(view, "browserSignInButton")))
        verify(shown(byName(view, "tokenToggle")))
        verify(!shown(byName(view, "tokenSection")))
        verify(!shown(byName(view, "waitingCard")))
        verify(!shown(byName(view, "errorCard")))
        verify(!findChild(content, "sidebar"))
        save(content, "signin.png")
    }

    function test_tokenSignInSwapsInSidebar() {
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200, me())
        const account = WindowTestSupport.newAuthManager()
        const content = show(contentComponent, { authManager: account })
        const view = byName(content, "signInView")
        toggleTokenSection(view)
        const field = byName(view, "tokenField")
        tryVerify(function() { return shown(field) })
        compare(field.echoMode, TextInput.Password)
        // The section says where a token is made: the billing page of this very service.
        const origin = byName(view, "tokenOrigin")
        verify(shown(origin))
        verify(AppInfo.billingURL.length > 0)
        verify(origin.text.indexOf(AppInfo.billingURL) >= 0, origin.text)
        const submit = byName(view, "tokenSubmitButton")
        verify(!submit.enabled)
        field.forceActiveFocus()
        keyClick(Qt.Key_Space); keyClick(Qt.Key_Space)
        keyClick(Qt.Key_A); keyClick(Qt.Key_B); keyClick(Qt.Key_C); keyClick(Qt.Key_Space)
        compare(view.manualToken, "  abc ")
        view.manualToken = "  abc \n"
        verify(submit.enabled)
        save(content, "signin_token.png")
        click(submit)
        // Signing in builds the whole main window, which takes a while on a loaded machine.
        tryVerify(function() { return findChild(content, "sidebar") !== null }, 60000, "the sidebar appears after the token sign-in")
        compare(WindowTestSupport.authorization("GET", "/api/v1/me", 0), "Bearer abc")
        // The window opens on "Div Eviv".
        compare(content.selectedTab, 1)
        verify(byName(content, "sidebarItem_Div Eviv").isSelected)
    }

    function test_rejectedTokenShowsErrorAndKeepsText() {
        WindowTestSupport.setDefault("GET", "/api/v1/me", 401, "no such token")
        const account = WindowTestSupport.newAuthManager()
        const view = show(signInComponent, { authManager: account })
        toggleTokenSection(view)
        view.manualToken = "orelo_wrong"
        click(byName(view, "tokenSubmitButton"))
        tryVerify(function() { return shown(byName(view, "errorCard")) }, 20000, "the error card shows the refused token")
        verify(byName(view, "errorText").text.length > 0)
        compare(byName(view, "errorText").textFormat, Text.PlainText)
        compare(byName(view, "tokenField").text, "orelo_wrong")
        compare(account.isSignedIn, false)
        save(view, "signin_error.png")
        // The error stays while the section is toggled.
        toggleTokenSection(view)
        verify(shown(byName(view, "errorCard")))
    }

    // By keyboard alone: Tab opens the token section, and Return or Enter in the field signs in as
    // the button does, only while the button would take a press (a token typed, no sign-in being
    // verified).
    function test_keyboardTokenSignIn_data() {
        return [
            { tag: "Return", keys: [Qt.Key_A, Qt.Key_B, Qt.Key_C], submit: Qt.Key_Return, typed: "abc", sent: "Bearer abc" },
            { tag: "Enter", keys: [Qt.Key_A, Qt.Key_B, Qt.Key_C], submit: Qt.Key_Enter, typed: "abc", sent: "Bearer abc" },
            { tag: "pressed again while verifying", keys: [Qt.Key_A, Qt.Key_B, Qt.Key_C], submit: Qt.Key_Return,
              again: true, typed: "abc", sent: "Bearer abc" },
            { tag: "empty field", keys: [], submit: Qt.Key_Return, typed: "", sent: null },
            { tag: "spaces only", keys: [Qt.Key_Space, Qt.Key_Space], submit: Qt.Key_Return, typed: "  ", sent: null,
              error: "Please enter a valid token" }
        ]
    }
    function test_keyboardTokenSignIn(data) {
        // Slow enough that a second press comes while the first sign-in is being verified.
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200, me(), 800)
        const account = WindowTestSupport.newAuthManager()
        const view = show(signInComponent, { authManager: account })
        view.Window.window.requestActivate()
        tryVerify(() => view.Window.active, 5000, "the window has the keyboard")
        view.forceActiveFocus()
        Keyboard.tabTo(testCase, view, "tokenToggle")
        keyClick(Qt.Key_Space)
        const section = byName(view, "tokenSection")
        tryVerify(() => section.opacity === 1, 5000, "the token section opens")
        const field = Keyboard.tabTo(testCase, view, "tokenField")
        verify(Keyboard.markShown(field))
        for (const key of data.keys)
            keyClick(key)
        compare(view.manualToken, data.typed)
        const submit = byName(view, "tokenSubmitButton")
        compare(submit.enabled, data.typed.length > 0)

        keyClick(data.submit)
        if (data.sent === null) {
            // Nothing goes out: the field empty does nothing, spaces are refused as the button
            // refuses them.
            verify(!account.isLoading)
            compare(account.errorMessage, data.error)
            compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 0)
            return
        }
        verify(account.isLoading)
        verify(!submit.enabled)
        if (data.again)
            keyClick(data.submit)
        tryCompare(account, "isSignedIn", true, 20000)
        tryCompare(account, "isLoading", false, 20000)
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 1)
        compare(WindowTestSupport.authorization("GET", "/api/v1/me", 0), data.sent)
    }

    function test_verifyingState() {
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200, me(), 1500)
        const account = WindowTestSupport.newAuthManager()
        const view = show(signInComponent, { authManager: account })
        toggleTokenSection(view)
        view.manualToken = "slow-token"
        const submit = byName(view, "tokenSubmitButton")
        click(submit)
        tryCompare(account, "isLoading", true)
        compare(submit.text, "Verifying...")
        verify(submit.busy)
        verify(!submit.enabled)
        verify(!byName(view, "browserSignInButton").enabled)
        tryCompare(account, "isSignedIn", true, 20000)
    }

    function test_spacesOnlyTokenReportsInvalid() {
        const account = WindowTestSupport.newAuthManager()
        const view = show(signInComponent, { authManager: account })
        toggleTokenSection(view)
        view.manualToken = "   "
        verify(byName(view, "tokenSubmitButton").enabled)
        click(byName(view, "tokenSubmitButton"))
        tryVerify(function() { return shown(byName(view, "errorCard")) })
        compare(byName(view, "errorText").text, "Please enter a valid token")
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 0)
    }

    function test_browserSignInWaitsAndCancels() {
        const account = WindowTestSupport.newAuthManager()
        const view = show(signInComponent, { authManager: account })
        click(byName(view, "browserSignInButton"))
        compare(WindowTestSupport.openedUrls.length, 1)
        verify(String(WindowTestSupport.openedUrls[0]).indexOf("/plugin-auth?callback=orelo-manager://callback&state=") > 0)
        verify(/^[A-Za-z0-9_-]{32}$/.test(stateOf(WindowTestSupport.openedUrls[0])))
        verify(shown(byName(view, "waitingCard")))
        save(view, "signin_waiting.png")
        click(byName(view, "waitingCancelButton"))
        verify(!shown(byName(view, "waitingCard")))
        // The account stops waiting with the card.
        verify(!WindowTestSupport.isBrowserSignInPending(account))
    }

    // Escape ends the wait as "Cancel" does, with the focus on the button that started it or on
    // nothing at all.
    function test_escapeCancelsTheWait_data() {
        return [{ tag: "focus on the sign-in button", focused: true },
                { tag: "focus nowhere", focused: false }]
    }
    function test_escapeCancelsTheWait(data) {
        const account = WindowTestSupport.newAuthManager()
        const view = show(signInComponent, { authManager: account })
        const button = byName(view, "browserSignInButton")
        click(button)
        verify(shown(byName(view, "waitingCard")))
        if (data.focused)
            button.forceActiveFocus()
        else if (view.Window.activeFocusItem)
            view.Window.activeFocusItem.focus = false
        keyClick(Qt.Key_Escape)
        verify(!shown(byName(view, "waitingCard")))
        verify(!WindowTestSupport.isBrowserSignInPending(account))
    }

    // A browser that never opens (one started as root refuses to run) must not leave the card
    // waiting for ever: after its patience it offers the token sign-in, which opens the field.
    function test_slowBrowserOffersTokenSignIn() {
        const account = WindowTestSupport.newAuthManager()
        const view = show(signInComponent, { authManager: account })
        view.browserPatienceMs = 50
        click(byName(view, "browserSignInButton"))
        verify(shown(byName(view, "waitingCard")))
        tryVerify(function() { return shown(byName(view, "browserSlowHint")) }, 5000, "the hint shows")
        save(view, "signin_waiting_slow.png")
        // Cancelled and started again, the wait begins anew.
        view.browserPatienceMs = 600000
        click(byName(view, "waitingCancelButton"))
        click(byName(view, "browserSignInButton"))
        verify(!shown(byName(view, "browserSlowHint")))
        view.browserPatienceMs = 50
        tryVerify(function() { return shown(byName(view, "browserSlowHint")) }, 5000, "the hint shows again")
        click(byName(view, "slowBrowserTokenButton"))
        verify(view.showTokenField)
        verify(!shown(byName(view, "waitingCard")))
        const section = byName(view, "tokenSection")
        tryVerify(function() { return section.opacity === 1 }, 5000, "the token section opens")
        verify(shown(byName(view, "tokenField")))
    }

    function test_browserSignInWithTokenSectionOpenShowsNoWaitingCard() {
        const account = WindowTestSupport.newAuthManager()
        const view = show(signInComponent, { authManager: account })
        toggleTokenSection(view)
        view.manualToken = "typed"
        click(byName(view, "browserSignInButton"))
        verify(!shown(byName(view, "waitingCard")))
        toggleTokenSection(view)
        verify(!shown(byName(view, "waitingCard")))
        toggleTokenSection(view)
        compare(byName(view, "tokenField").text, "typed")
    }

    // The callback forms: only a well-formed callback with a value and the one-time value of the
    // browser sign-in started here, while it is waiting, signs in. Anything else leaves the
    // waiting card up.
    function test_callbackForms_data() {
        return [
            { tag: "one token", url: "orelo-manager://callback?token=tok1&state=STATE", sent: "Bearer tok1" },
            { tag: "first of two tokens", url: "orelo-manager://callback?a=1&token=first&token=second&state=STATE",
              sent: "Bearer first" },
            { tag: "empty value", url: "orelo-manager://callback?token=&state=STATE", sent: "", error: "Please enter a valid token" },
            { tag: "no equals sign", url: "orelo-manager://callback?token&state=STATE", sent: null },
            { tag: "other host", url: "orelo-manager://elsewhere?token=tok&state=STATE", sent: null },
            { tag: "other scheme", url: "https://callback?token=tok&state=STATE", sent: null },
            { tag: "upper-case host", url: "orelo-manager://CALLBACK?token=tok&state=STATE", sent: null },
            { tag: "no one-time value", url: "orelo-manager://callback?token=tok", sent: null },
            { tag: "another sign-in's value", url: "orelo-manager://callback?token=tok&state=" + "A".repeat(32), sent: null },
            { tag: "empty one-time value", url: "orelo-manager://callback?token=tok&state=", sent: null }
        ]
    }
    function test_callbackForms(data) {
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200, me())
        const account = WindowTestSupport.newAuthManager()
        const content = show(contentComponent, { authManager: account })
        const view = byName(content, "signInView")
        click(byName(view, "browserSignInButton"))
        WindowTestSupport.handleCallback(data.url.replace("STATE", stateOf(WindowTestSupport.openedUrls[0])), account)
        if (data.sent === null) {
            compare(account.isSignedIn, false)
            compare(account.errorMessage, undefined)
            verify(shown(byName(view, "waitingCard")))
            // The sign-in still waits: a proper callback after it is the first and only token sent.
            WindowTestSupport.handleCallback(callbackFor("proper"), account)
            tryCompare(account, "isSignedIn", true, 20000)
            compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 1)
            compare(WindowTestSupport.authorization("GET", "/api/v1/me", 0), "Bearer proper")
        } else if (data.sent === "") {
            tryCompare(account, "errorMessage", data.error)
            compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 0)
        } else {
            tryCompare(account, "isSignedIn", true, 20000)
            compare(WindowTestSupport.authorization("GET", "/api/v1/me", 0), data.sent)
            verify(findChild(content, "sidebar"))
        }
    }

    function test_callbackWithoutPendingSignInChangesNothing() {
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200, me())
        const account = WindowTestSupport.newAuthManager()
        const content = show(contentComponent, { authManager: account })
        WindowTestSupport.handleCallback("orelo-manager://callback?token=stray", account)
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 0)
        compare(account.isSignedIn, false)
        verify(byName(content, "signInView"))
        // A sign-in cancelled on its waiting card is over: its callback arriving later is ignored,
        // and a sign-in started again takes only its own.
        const view = byName(content, "signInView")
        click(byName(view, "browserSignInButton"))
        const cancelled = callbackFor("late")
        click(byName(view, "waitingCancelButton"))
        WindowTestSupport.handleCallback(cancelled, account)
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 0)
        compare(account.isSignedIn, false)
        click(byName(view, "browserSignInButton"))
        WindowTestSupport.handleCallback(cancelled, account)
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 0)
        WindowTestSupport.handleCallback(callbackFor("again"), account)
        tryCompare(account, "isSignedIn", true, 20000)
        // Neither the stray token nor the cancelled one was ever sent.
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 1)
        compare(WindowTestSupport.authorization("GET", "/api/v1/me", 0), "Bearer again")
    }

    // A sign-in belongs to the service that gave it. Started against a second service, the
    // window sends it nothing and says why it asks for a sign-in; signed in there as well, each
    // service keeps its own, and the first still signs in on its own token.
    function test_signInStaysWithItsService() {
        WindowTestSupport.setDefault("GET", "/api/v1/me", 200, me("First"))
        const first = WindowTestSupport.newAuthManager()
        first.startSignInWithToken("tok-first")
        tryCompare(first, "isSignedIn", true, 20000)
        const firstUrl = WindowTestSupport.serviceUrl

        WindowTestSupport.useService(1)
        WindowTestSupport.setDefault("GET", "/api/v1/me", 401, "unknown token")
        const second = WindowTestSupport.restartedAuthManager()
        const content = show(contentComponent, { authManager: second })
        const view = byName(content, "signInView")
        verify(shown(view))
        verify(shown(byName(view, "signInReasonCard")))
        compare(byName(view, "signInReasonText").text, "You are signed in to " + firstUrl + ", not to "
                + WindowTestSupport.serviceUrl + ". Sign in here to use this service.")
        compare(byName(view, "signInReasonText").textFormat, Text.PlainText)
        compare(WindowTestSupport.requestCount("GET", "/api/v1/me"), 0)
        save(content, "signin_other_service.png")

        WindowTestSupport.setDefault("GET", "/api/v1/me", 200, me("Second"))
        click(byName(view, "browserSignInButton"))
        WindowTestSupport.handleCallback(callbackFor("tok-second"), second)
        tryVerify(function() { return findChild(content, "sidebar") !== null }, 60000, "signed in at the second service")
        compare(WindowTestSupport.authorization("GET", "/api/v1/me", 0), "Bearer tok-second")
        compare(second.signInReason, "")

        WindowTestSupport.useService(0)
        const before = WindowTestSupport.requestCount("GET", "/api/v1/me")
        const again = WindowTestSupport.restartedAuthManager()
        tryCompare(again, "isSignedIn", true, 20000)
        compare(again.userName, "First")
        compare(WindowTestSupport.authorization("GET", "/api/v1/me", before), "Bearer tok-first")
    }

    // A sign-in ended elsewhere (revoked on the billing page) drops the window to the sign-in
    // view with the reason.
    function test_endedSignInSaysWhy() {
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 5, "Pro")
        const content = show(contentComponent, { authManager: account })
        tryVerify(function() { return findChild(content, "sidebar") !== null }, 60000, "signed in")
        WindowTestSupport.setDefault("GET", "/api/v1/me", 401, "revoked")
        account.startRefreshUser()
        tryVerify(function() { return findChild(content, "signInView") !== null }, 20000, "back at the sign-in view")
        const view = byName(content, "signInView")
        verify(shown(byName(view, "signInReasonCard")))
        verify(byName(view, "signInReasonText").text.indexOf("Your sign-in has ended") === 0)
        save(content, "signin_ended.png")
    }

    // A start with a stored sign-in shows neither view until "/me" has answered: no glimpse of
    // the sign-in view before the signed-in window.
    function test_storedSignInIsCheckedBeforeAnyView() {
        WindowTestSupport.respond("GET", "/api/v1/me", 200, me("Ada"), 1500)
        const account = WindowTestSupport.signedInAuthManager("Ada", "ada@example.com", 5, "Pro")
        const content = show(contentComponent, { authManager: account })
        verify(account.isCheckingStoredSignIn)
        verify(shown(byName(content, "checkingSignIn")))
        compare(findChild(content, "signInView"), null)
        tryVerify(function() { return findChild(content, "sidebar") !== null }, 60000, "the signed-in window")
        compare(findChild(content, "checkingSignIn"), null)
    }
}
