import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Shell
import Pellix.Settings
import Pellix.Agents
import Pellix.Discussion
import Pellix.Help
import Pellix.LockViews
import Pellix.IntentActions
import Pellix.ShareViews
import PellixApp

// The main window: the splash first, then first-run consent or the content.
ApplicationWindow {
    id: appWindow
    palette: PelControls.palette
    required property AppRoot app
    width: 1180
    height: 760
    minimumWidth: 900
    minimumHeight: 560
    visible: !app.startsInBackground
    title: "Pellix"
    color: "black"

    menuBar: MenuBar {
        Menu {
            title: "&File"
            Action {
                text: "New Chat"
                shortcut: StandardKey.New
                onTriggered: appWindow.app.newChat()
            }
            Action {
                text: "Settings…"
                onTriggered: appWindow.showSettings()
            }
            MenuSeparator {}
            Action {
                text: "Quit"
                shortcut: StandardKey.Quit
                onTriggered: Qt.quit()
            }
        }
    }

    Connections {
        target: appWindow.app
        function onFeatureTipsRequested() { appWindow.showFeatureTips() }
        function onRaiseRequested() {
            appWindow.show()
            appWindow.raise()
            appWindow.requestActivate()
        }
    }

    AppLockGate {
        id: lockGate
        anchors.fill: parent
        lock: appWindow.app.appLockScreen
        SplashScreen {
            anchors.fill: parent
            splash: SplashViewModel { consent: appWindow.app.consent }
            // The launch work starts with the window's first content, once per process.
            Component.onCompleted: appWindow.app.mainWindowShown()
            content: Component {
                ContentView {
                    window: appWindow.app.mainWindow; settingsPane: settingsPanes; watchedFolders: appWindow.app.watchedFolders
                    agentEditor: agentEditorSheet; agentList: agentListView
                    discussionScreens: appWindow.app.discussionScreens; chatWelcome: chatWelcomeView
                    imageStudio: appWindow.app.imageStudioScreens; plus: appWindow.app.plus
                    includedAI: appWindow.app.includedAI
                }
            }
        }
        // A share link the application was handed, applied once over the window, under the lock.
        ShareIncomingLinkSheet { entries: appWindow.app.shareLinks }
    }

    // The share flow's sheet, over the window's own sheets (a discussion's report lies on the
    // window's content too) and under the lock: hidden with the content, below its cover.
    Loader {
        objectName: "share-flow-sheet"
        anchors.fill: parent
        z: 20
        visible: lockGate.showsContent
        enabled: lockGate.showsContent
        active: appWindow.app.shareFlow.sheet !== null
        sourceComponent: ShareFlowSheet {
            model: appWindow.app.shareFlow.sheet
            actions: appWindow.app.shareFlow.actions
            onCloseRequested: appWindow.app.shareFlow.requestClose()
        }
    }

    // One tips window at a time, made afresh for each opening.
    property Window featureTips: null
    function showFeatureTips() {
        if (!appWindow.featureTips) {
            appWindow.featureTips = featureTipsWindow.createObject(appWindow)
            appWindow.featureTips.closing.connect(() => {
                const tips = appWindow.featureTips
                appWindow.featureTips = null
                tips.destroy()
            })
        }
        appWindow.featureTips.show()
        appWindow.featureTips.raise()
        appWindow.featureTips.requestActivate()
    }
    Component {
        id: featureTipsWindow
        FeatureTipsWindow { help: appWindow.app.help; lock: appWindow.app.appLockScreen; transientParent: appWindow }
    }
    Component {
        id: chatWelcomeView
        ChatWelcomeView { help: appWindow.app.help }
    }
    Component {
        id: helpGuideView
        HelpGuideView { help: appWindow.app.help }
    }

    // A window declared in this one gets its declared visible applied once more, queued, when
    // this window first shows; show() and hide() leave that value behind, so the late call would
    // hide a window opened before it ran. Both go through the property as well; show() still
    // opens a window while this one is hidden.
    function openChildWindow(window) {
        window.visible = true
        window.show()
        window.raise()
    }
    function closeChildWindow(window) {
        window.visible = false
        window.hide()
    }

    function showSettings() {
        appWindow.openChildWindow(settingsWindow)
    }
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: appWindow.showSettings()
    }

    // Made once and kept; closing only hides it.
    Window {
        id: settingsWindow
        objectName: "settings-window"
        title: "Settings"
        width: 860
        height: 620
        minimumWidth: 720
        minimumHeight: 600
        onClosing: appWindow.closeChildWindow(settingsWindow)
        AppLockGate {
            anchors.fill: parent
            lock: appWindow.app.appLockScreen
            Loader {
                anchors.fill: parent
                sourceComponent: settingsPanes
            }
        }
    }

    // The action form: opened by a launcher action or a desktop search result, closed with the
    // form. Its content sits under the lock gate like every window's.
    Window {
        id: intentActionWindow
        objectName: "intent-action-window"
        title: appWindow.app.intentActionForm.title.length > 0 ? appWindow.app.intentActionForm.title : "Pellix Actions"
        width: 560
        height: 640
        minimumWidth: 460
        minimumHeight: 420
        onClosing: appWindow.app.intentActionForm.close()
        // A first launch with "--action" opened its form before this window existed.
        Component.onCompleted: if (appWindow.app.intentActionForm.open) appWindow.openChildWindow(intentActionWindow)
        Connections {
            target: appWindow.app.intentActionForm
            function onOpenRequested() {
                appWindow.openChildWindow(intentActionWindow)
                intentActionWindow.requestActivate()
            }
            function onChanged() {
                if (!appWindow.app.intentActionForm.open) appWindow.closeChildWindow(intentActionWindow)
            }
        }
        AppLockGate {
            anchors.fill: parent
            lock: appWindow.app.appLockScreen
            IntentActionForm {
                anchors.fill: parent
                form: appWindow.app.intentActionForm
            }
        }
    }

    Component {
        id: agentEditorSheet
        AgentEditorSheet { screens: appWindow.app.agentScreens }
    }
    Component {
        id: groupDiscussionSetup
        DiscussionSetupSheet { screens: appWindow.app.discussionScreens }
    }
    Component {
        id: agentListView
        AgentListView {
            list: appWindow.app.agentScreens.agentList; screens: appWindow.app.agentScreens; editorSheet: agentEditorSheet
            discussionSetupSheet: groupDiscussionSetup
            research: appWindow.app.researchScreen
        }
    }

    // The settings panes over the application's view models, for the settings window and the
    // main window's Settings section.
    Component {
        id: settingsPanes
        SettingsPanes {
            categories: appWindow.app.mainWindow.settingsCategories
            consent: appWindow.app.privacySettings
            budgetCard: appWindow.app.budgetCard
            providerUsage: appWindow.app.providerUsage
            providers: appWindow.app.providerSettings
            mcpServers: appWindow.app.mcpServers
            mcpDirectory: appWindow.app.mcpDirectory
            connectors: appWindow.app.connectors
            usageDashboard: appWindow.app.usageDashboard
            anthropicCaching: appWindow.app.anthropicCaching
            computerUse: appWindow.app.computerUseSettings
            toolPermissions: appWindow.app.toolPermissions
            sharing: appWindow.app.sharing
            ownServers: appWindow.app.ownServers
            appLock: appWindow.app.appLockSettings
            portability: appWindow.app.dataPortability
            plus: appWindow.app.plus
            shareLinks: appWindow.app.shareLinks
            cloudAgents: appWindow.app.cloudAgentScreens
            includedAI: appWindow.app.includedAI
            localModelScreens: appWindow.app.localModelScreens
            helpGuide: helpGuideView
            customProviders: appWindow.app.customProviders
            appTheme: appWindow.app.appTheme
            onAppThemeChanged: appWindow.app.appTheme = appTheme
        }
    }

    Dialog {
        id: fallbackAlert
        objectName: "store-fallback-alert"
        title: "Couldn't Open Your Data"
        modal: true
        anchors.centerIn: parent
        width: 480
        visible: appWindow.app.showInMemoryFallbackAlert
        standardButtons: Dialog.Ok
        onClosed: appWindow.app.dismissFallbackAlert()
        contentItem: Label {
            objectName: "store-fallback-alert-text"
            wrapMode: Text.Wrap
            // The store's own words: a migration failure carries SQLite's message and a path.
            textFormat: Text.PlainText
            text: appWindow.app.fallbackAlertText
        }
    }

    Dialog {
        objectName: "store-save-failed-alert"
        title: "Changes Not Saved"
        modal: true
        anchors.centerIn: parent
        width: 480
        visible: appWindow.app.saveFailureText !== ""
        standardButtons: Dialog.Ok
        onClosed: appWindow.app.dismissSaveFailure()
        contentItem: Label {
            objectName: "store-save-failed-alert-text"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: appWindow.app.saveFailureText
        }
    }
}
