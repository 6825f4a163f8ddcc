import QtQuick
import QtQuick.Controls
import Pel
import Pellix.CloudAgentViews

// The settings' always-on agents pane: the hub in a navigation stack, or why there is none.
Item {
    id: root
    objectName: "agents.settings.screen"
    property AgentsScreens screens
    readonly property bool shows: screens !== null && screens.installed && screens.visible

    StackView {
        id: navigation
        objectName: "agents.stack"
        anchors.fill: parent
        clip: true
        // Pages replace each other at once, as the settings' other panes do.
        pushEnter: Transition {}
        pushExit: Transition {}
        popEnter: Transition {}
        popExit: Transition {}
        replaceEnter: Transition {}
        replaceExit: Transition {}
        visible: root.shows
    }
    Component {
        id: hubPage
        AgentsHubView {
            screens: root.screens
            stack: navigation
        }
    }
    onShowsChanged: place()
    Component.onCompleted: place()
    function place() {
        if (root.shows && navigation.depth === 0) navigation.push(hubPage)
        else if (!root.shows) navigation.clear()
    }

    Rectangle {
        anchors.fill: parent
        visible: !root.shows
        color: PelColor.surfaceCanvas
        PelEmptyState {
            objectName: "agents.unavailable"
            anchors.centerIn: parent
            systemImage: "clock.badge.checkmark"
            title: root.screens ? root.screens.unavailableText : "Always-on agents are not available in this build"
        }
    }
}
