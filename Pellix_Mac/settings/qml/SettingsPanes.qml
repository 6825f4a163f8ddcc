import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.SharedViews

// The settings window's content: categories on the left, the chosen pane on the right.
Rectangle {
    id: root
    objectName: "settings-panes"
    // {raw, title} rows and the chosen raw value
    property var categories: []
    property string selected: "General"
    // Off where another list (the main window's Settings section) chooses the category.
    property bool showsCategories: true
    // what the panes show, handed in by the root
    property QtObject consent
    property QtObject budgetCard
    property QtObject providers
    property var customProviders
    property var providerUsage
    property string appTheme: "system"
    property var mcpServers
    property var mcpDirectory
    property var connectors
    property QtObject usageDashboard
    property QtObject anthropicCaching
    property QtObject computerUse
    property QtObject toolPermissions
    // Model sharing on this computer.
    property QtObject sharing
    // Your own server: pairing with other computers and the paired servers.
    property QtObject ownServers
    property QtObject appLock
    // The "Backup & import" section's screens.
    property QtObject portability
    // The account tier's row and screen.
    property QtObject plus
    // Share links: the page over the share host's service, or the panel saying there is none.
    property QtObject shareLinks
    // The always-on agents' pane maker; its category is listed only while the feature shows.
    property QtObject cloudAgents
    // The included provider's row and pane.
    property QtObject includedAI
    // Makes the local model screens; each showing of a pane gets a fresh one.
    property QtObject localModelScreens
    // The App Guide, made by the application for each showing.
    property Component helpGuide: null
    color: PelColor.surfaceCanvas
    // Shown in its own window and in tests on its own: the tokens' palette for every control.
    palette: PelControls.palette

    RowLayout {
        anchors.fill: parent
        spacing: 0
        ColumnLayout {
            objectName: "settings-categories"
            visible: root.showsCategories
            Layout.fillHeight: true
            Layout.preferredWidth: 220
            Layout.maximumWidth: 220
            spacing: 0
            Text {
                text: "Settings"; font: PelFont.headline; color: PelColor.textPrimary
                Layout.leftMargin: PelSpace.m; Layout.topMargin: PelSpace.s; Layout.bottomMargin: PelSpace.s
            }
            SettingsCategoryList {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: PelSpace.s
                Layout.rightMargin: PelSpace.s
                Layout.bottomMargin: PelSpace.s
                categories: root.categories
                chosen: root.selected
                plus: root.plus
                includedAI: root.includedAI
                onCategoryChosen: (category) => root.selected = category
                onSubpaneChosen: (pane) => root.selected = pane
            }
        }
        Rectangle { visible: root.showsCategories; Layout.fillHeight: true; width: 1; color: PelColor.borderHairline }
        Loader {
            id: pane
            objectName: "settings-pane"
            Layout.fillHeight: true
            Layout.fillWidth: true
            sourceComponent: {
                switch (root.selected) {
                case "General": return general
                case "Providers": return providers
                case "MCP Servers": return mcp
                case "Computer Use": return computerUsePane
                case "Privacy & Data": return privacy
                case "Usage & Costs": return usage
                case "Local Models": return root.localModelScreens ? localModels : later
                case "Local Image Models": return root.localModelScreens ? localImageModels : later
                case "App Guide": return root.helpGuide ? root.helpGuide : later
                case "Pellix Plus": return root.plus ? plusPane : later
                case "Share Links": return root.shareLinks ? shareLinksPane : later
                case "Sync": return root.plus && root.plus.sync ? syncPane : later
                // Reached only through the account section's Work row.
                case "Work Mode": return root.plus && root.plus.work ? workPane : later
                case "Always-on agents": return root.cloudAgents ? agentsPane : later
                case "Pellix Included": return includedPane
                case "": return none
                default: return later
                }
            }
        }
    }
    Component { id: general; GeneralPane { theme: root.appTheme; onThemeChosen: (v) => root.appTheme = v } }
    Component { id: providers; ProvidersPane { settings: root.providers; customProviders: root.customProviders; caching: root.anthropicCaching; sharing: root.sharing; ownServers: root.ownServers } }
    Component { id: mcp; McpServersPane { servers: root.mcpServers; directory: root.mcpDirectory; connectors: root.connectors } }
    Component { id: computerUsePane; ComputerUsePane { settings: root.computerUse } }
    Component { id: privacy; PrivacyPane { consent: root.consent; toolPermissions: root.toolPermissions; appLock: root.appLock; portability: root.portability } }
    Component { id: usage; UsagePane { card: root.budgetCard; providerRows: root.providerUsage; usage: root.usageDashboard } }
    // Loaded by address: the screens' module imports this one.
    Component {
        id: localModels
        Loader {
            id: languagePane
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/LocalModels/qml/LocalModelsScreen.qml",
                                             { screen: root.localModelScreens.languageModelsScreen(languagePane) })
        }
    }
    Component {
        id: localImageModels
        Loader {
            id: imagePane
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/LocalModels/qml/LocalImageModelsScreen.qml",
                                             { screen: root.localModelScreens.imageModelsScreen(imagePane) })
        }
    }
    Component {
        id: plusPane
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/AccountViews/qml/PlusSettingsScreen.qml", { entries: root.plus })
        }
    }
    Component {
        id: shareLinksPane
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/ShareViews/qml/ShareSettingsScreen.qml", { entries: root.shareLinks })
        }
    }
    Component {
        id: syncPane
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Sync/qml/SyncSettingsScreen.qml", { entries: root.plus.sync })
        }
    }
    Component {
        id: workPane
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Work/qml/WorkSettingsScreen.qml", { entries: root.plus.work })
        }
    }
    Component {
        id: agentsPane
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/CloudAgentViews/qml/AgentsSettingsScreen.qml", { screens: root.cloudAgents })
        }
    }
    Component {
        id: includedPane
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/IncludedAIViews/qml/IncludedAISettingsScreen.qml",
                                             { entries: root.includedAI })
        }
    }
    Component { id: none; EmptyPane { title: "No Category Selected"; message: "Select a settings category from the sidebar." } }
    Component { id: later; EmptyPane { title: root.selected; message: "This build has no " + root.selected + " settings yet: they come with a later version." } }
}
