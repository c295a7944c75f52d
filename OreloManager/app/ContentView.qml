pragma ComponentBehavior: Bound
import QtQuick
import OreloManager

// The window's content: the sign-in view until the account is signed in, then the sidebar
// beside the selected tab (MainContent.qml); the account and update managers are shared and
// live on.
Item {
    id: root
    objectName: "contentView"

    // Untyped: the wizard's tests hand a signed-in stand-in instead of a real account.
    property var authManager: AuthManager
    property UpdateManager updateManager: UpdateManager

    // The sidebar's tabs; the values are those of `selectedTab`.
    enum Tab { Account, Mine, Updates }
    // Kept across a sign-out and a new sign-in.
    property int selectedTab: ContentView.Mine
    readonly property real spacing10: 10
    readonly property real spacing14: 14

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ItemMaker {
        id: gate
        objectName: "gate"
        // Never laid out smaller than 800 × 560.
        width: Math.max(root.width, 800)
        height: Math.max(root.height, 560)
        // While the stored sign-in is being checked, neither view: the answer decides.
        sourceComponent: root.authManager && root.authManager.isSignedIn ? mainContent
                       : root.authManager && root.authManager.isCheckingStoredSignIn ? checking : signIn
    }

    Component {
        id: checking
        Item {
            objectName: "checkingSignIn"
            SmallSpinner {
                anchors.centerIn: parent
                color: Theme.textMuted
            }
        }
    }

    Component {
        id: signIn
        SignInView { authManager: root.authManager }
    }

    // From its file, made once signed in: the start builds only the sign-in view.
    Component {
        id: mainContent
        Loader { Component.onCompleted: setSource("MainContent.qml", { content: root }) }
    }
}
