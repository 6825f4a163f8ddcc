import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Shell

// The main window: sections, the section's middle column, the chosen item's detail.
Rectangle {
    id: root
    required property MainWindowViewModel window
    // Makes the settings panes (the application's, with their view models): the Settings
    // section shows the chosen category's pane with it, without the panes' own category list.
    property Component settingsPane: null
    // The watched folders' section of the knowledge screen (the application's view model).
    property var watchedFolders: null
    // The agent editor sheet (the application's, with its view model); opened with open(agentId).
    property Component agentEditor: null
    // The Agents section's list (the application's, with its view model).
    property Component agentList: null
    // The discussion screens (the application's): the live screen of the selected discussion.
    property QtObject discussionScreens: null
    // The panel shown in a chat with no messages (the application's).
    property Component chatWelcome: null
    // The image studio's screens (the application's): the history and the composer.
    property QtObject imageStudio: null
    // The account tier's settings entries (the application's), for the settings list.
    property QtObject plus: null
    // The included provider's settings entries: its row in the settings list.
    property QtObject includedAI: null
    // The settings pane the list chose that is no category of its own ("Work Mode"), else "".
    property string settingsSubpane: ""
    readonly property string settingsCategory: window.selectedSettingsCategory
    onSettingsCategoryChanged: settingsSubpane = ""
    objectName: "main-content"
    color: PelColor.surfaceCanvas
    Component.onCompleted: window.windowShown()

    Shortcut {
        id: searchKey
        sequence: "Ctrl+F"
        onActivated: root.window.showingGlobalSearch = true
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar.
        Rectangle {
            id: sidebar
            Layout.fillHeight: true
            Layout.preferredWidth: root.width < 1000 ? 178 : 194
            Layout.minimumWidth: 178
            Layout.maximumWidth: 220
            color: PelColor.surfaceInset
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: PelSpace.s
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: PelSpace.s
                    Text {
                        text: "Pellix"
                        font: PelFont.headline
                        color: PelColor.textPrimary
                        Layout.fillWidth: true
                    }
                    PelIconButton {
                        objectName: "search-everything"
                        systemImage: "magnifyingglass"
                        label: "Search Everything (%1)".arg(searchKey.nativeText)
                        onClicked: root.window.showingGlobalSearch = true
                    }
                }
                Repeater {
                    model: root.window.visibleSections
                    Rectangle {
                        required property var modelData
                        Layout.fillWidth: true
                        implicitHeight: 32
                        radius: PelRadius.s
                        objectName: "section-" + modelData.title
                        color: root.window.selectedSection === modelData.title ? PelColor.accentSoft : "transparent"
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.title
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: PelSpace.s
                            spacing: PelSpace.s
                            PelSymbol { name: modelData.symbol; pointSize: 15; color: PelColor.accentFill }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.title
                                textFormat: Text.PlainText
                                font: PelFont.body
                                color: PelColor.textPrimary
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.window.selectedSection = modelData.title
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }
        Rectangle { Layout.fillHeight: true; width: 1; color: PelColor.borderHairline }

        // Middle column: 400 px while the window is wide, a share of the room beside the sidebar
        // when it is narrow, so the detail keeps enough for a settings pane or a chat's header;
        // narrow, the settings categories take only what their titles need.
        Loader {
            id: middle
            readonly property real share: Math.round(Math.max(300, Math.min(400, (root.width - sidebar.width - 2) * 0.42)))
            readonly property real needed: root.width < 1000 && route.screen === "MacSettingsListView" && item && item.naturalWidth > 0 ? Math.ceil(item.naturalWidth) + PelSpace.s : 0
            Layout.fillHeight: true
            Layout.preferredWidth: needed > 0 ? Math.min(share, needed) : share
            Layout.minimumWidth: needed > 0 ? Math.min(300, needed) : 300
            Layout.maximumWidth: 540
            readonly property var route: root.window.middleRoute
            sourceComponent: screenFor(route)
        }
        Rectangle { Layout.fillHeight: true; width: 1; color: PelColor.borderHairline }

        // Detail column; a change of the route's id rebuilds the screen.
        Loader {
            id: detail
            Layout.fillHeight: true
            Layout.fillWidth: true
            readonly property var route: root.window.detailRoute
            readonly property string identity: route.screen + "/" + route.id
            onIdentityChanged: { active = false; active = true }
            sourceComponent: isSettingsPane(route) ? settingsDetail : screenFor(route)
        }
    }

    function screenFor(route) {
        switch (route.screen) {
        case "MacSidebarView": return chatList
        case "MacSettingsListView": return settingsList
        case "MacAgentDetailView": return agentDetail
        case "MacAgentListView": return root.agentList !== null ? root.agentList : notInBuild
        case "MacChatView": return chatPending
        case "MacModelComparisonView": return root.window.comparisonScreen ? comparison : notInBuild
        case "MacGroupChatView": return root.discussionScreens !== null ? liveDiscussion : notInBuild
        case "MacGroupChatReplayView": return root.discussionScreens !== null ? replayDiscussion : notInBuild
        case "MacMemoryBrowserView": return memoryScreen
        case "MacMemoryGraphView": return memoryScreen
        case "MacKnowledgeBaseView": return memoryScreen
        case "MeetingsView": return meetingsScreen
        case "MacMemorySettingsView": return memorySettings
        case "TranslatorView": return root.window.translatorScreen ? translator : notInBuild
        case "WorkProjectsColumn": return root.window.workProjectsColumn ? workProjects : notInBuild
        case "WorkMacDetail": return root.window.workDetail ? workDetail : notInBuild
        case "MacImageStudioListView": return root.imageStudio !== null ? imageHistory : notInBuild
        case "MacImageGenComposerView": return root.imageStudio !== null ? imageComposer : notInBuild
        case "MacGeneratedImageDetailView": return root.imageStudio !== null && root.imageStudio.detail !== null ? imageDetail : notInBuild
        case "placeholder": return placeholder
        default: return notInBuild
        }
    }

    function isSettingsPane(route) {
        return root.settingsPane !== null && root.window.selectedSection === "Settings" && route.screen !== "placeholder"
    }

    Component {
        id: settingsDetail
        Loader {
            objectName: "settings-detail"
            sourceComponent: root.settingsPane
            onLoaded: {
                item.showsCategories = false
                item.selected = Qt.binding(() => root.settingsSubpane !== "" ? root.settingsSubpane : root.window.selectedSettingsCategory)
            }
        }
    }
    Component { id: chatList; ChatListSidebar { window: root.window } }
    Component {
        id: workProjects
        Loader {
            objectName: "work-projects"
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Work/qml/WorkProjectsColumn.qml",
                                              { column: root.window.workProjectsColumn })
        }
    }
    Component {
        id: workDetail
        Loader {
            objectName: "work-detail"
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Work/qml/WorkMacDetail.qml", { detail: root.window.workDetail })
        }
    }
    Component { id: settingsList; SettingsList {
            host: root.window
            plus: root.plus
            includedAI: root.includedAI
            subpane: root.settingsSubpane
            onSubpaneChosen: (pane) => root.settingsSubpane = pane
        } }
    Component {
        id: translator
        Loader {
            objectName: "translator-detail"
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Studio/qml/TranslatorView.qml",
                                              { screen: root.window.translatorScreen })
        }
    }
    Component { id: agentDetail; AgentDetailPane { window: root.window; agentId: detail.route.id ?? ""; editorSheet: root.agentEditor } }
    Component {
        id: placeholder
        ScreenPlaceholder {
            readonly property var route: parent && parent.route ? parent.route : ({})
            title: route.title || ""
            systemImage: route.symbol || ""
            message: route.description ? route.description : undefined
        }
    }
    Component {
        id: chatPending
        Loader {
            objectName: "chat-detail"
            readonly property QtObject screen: root.window.chatScreen
            onScreenChanged: load()
            Component.onCompleted: load()
            function load() {
                if (screen) setSource("qrc:/qt/qml/Pellix/ChatWindow/qml/ChatScreen.qml", { screen: screen, welcome: root.chatWelcome })
                else sourceComponent = chatUnavailable
            }
        }
    }
    Component {
        id: comparison
        Loader {
            objectName: "comparison-detail"
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/ChatLibrary/qml/ModelComparisonScreen.qml",
                                              { screen: root.window.comparisonScreen })
        }
    }
    Component {
        id: liveDiscussion
        Loader {
            objectName: "discussion-detail"
            readonly property QtObject screen: root.discussionScreens.liveScreen
            onScreenChanged: load()
            Component.onCompleted: load()
            function load() {
                if (screen) setSource("qrc:/qt/qml/Pellix/Discussion/qml/LiveDiscussionView.qml", { screen: screen })
                else sourceComponent = null
            }
        }
    }
    Component {
        id: replayDiscussion
        Loader {
            objectName: "discussion-replay-detail"
            readonly property QtObject screen: root.discussionScreens.replayScreen
            onScreenChanged: load()
            Component.onCompleted: load()
            function load() {
                if (screen) setSource("qrc:/qt/qml/Pellix/Discussion/qml/ReplayDiscussionView.qml", { screen: screen })
                else sourceComponent = null
            }
        }
    }
    Component {
        id: memoryScreen
        Loader {
            objectName: "memory-detail"
            readonly property var route: parent && parent.route ? parent.route : ({})
            readonly property QtObject screen: root.window.memoryScreen
            onScreenChanged: load()
            Component.onCompleted: load()
            function load() {
                const files = { MacMemoryBrowserView: "MemoryBrowser.qml", MacMemoryGraphView: "MemoryMap.qml",
                                MacKnowledgeBaseView: "KnowledgeBases.qml" }
                // Left for another destination, this loader still sees its model before it goes.
                if (files[route.screen] === undefined) return
                const props = route.screen === "MacKnowledgeBaseView" ? { screen: screen, watchedFolders: root.watchedFolders }
                                                                      : { screen: screen }
                if (screen) setSource("qrc:/qt/qml/Pellix/Memory/qml/" + files[route.screen], props)
                else sourceComponent = notInBuild
            }
            Connections {
                target: item
                ignoreUnknownSignals: true
                function onBack() { root.window.clearSelectedMemoryDestination() }
            }
        }
    }
    Component {
        id: meetingsScreen
        Loader {
            objectName: "meetings-detail-column"
            readonly property var route: parent && parent.route ? parent.route : ({})
            readonly property QtObject screen: root.window.memoryScreen
            onScreenChanged: load()
            Component.onCompleted: load()
            function load() {
                // As above: another destination's model is not for this screen.
                if (route.screen !== "MeetingsView") return
                if (screen) setSource("qrc:/qt/qml/Pellix/Meetings/qml/MeetingsScreen.qml", { screen: screen })
                else sourceComponent = notInBuild
            }
            Connections {
                target: item
                ignoreUnknownSignals: true
                function onBack() { root.window.clearSelectedMemoryDestination() }
            }
        }
    }
    Component {
        id: memorySettings
        Loader {
            objectName: "memory-settings-column"
            readonly property var route: parent && parent.route ? parent.route : ({})
            readonly property QtObject screen: root.window.memorySettingsScreen
            onScreenChanged: load()
            Component.onCompleted: load()
            function load() {
                if (screen) setSource("qrc:/qt/qml/Pellix/Memory/qml/MemorySettings.qml", { screen: screen })
                else sourceComponent = notInBuild
            }
            Connections {
                target: item
                ignoreUnknownSignals: true
                function onOpen(destination) { root.window.openMemoryDestination(destination) }
            }
        }
    }
    Component {
        id: imageHistory
        Loader {
            objectName: "image-studio-history-column"
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/ImageStudio/qml/MacImageStudioListView.qml",
                                              { screens: root.imageStudio })
        }
    }
    Component {
        id: imageComposer
        Loader {
            objectName: "image-composer-detail"
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/ImageStudio/qml/MacImageGenComposerView.qml",
                                              { screens: root.imageStudio })
        }
    }
    Component {
        id: imageDetail
        Loader {
            objectName: "image-detail-column"
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/ImageStudio/qml/MacGeneratedImageDetailView.qml",
                                              { detail: root.imageStudio.detail })
        }
    }
    Component {
        id: chatUnavailable
        ScreenPlaceholder {
            objectName: "chat-detail"
            title: root.window.selectedThreadTitle
            systemImage: "message"
            message: "The chat screen is not part of this build yet."
        }
    }
    Component {
        id: notInBuild
        ScreenPlaceholder {
            readonly property var route: parent && parent.route ? parent.route : ({})
            title: route.title || root.window.selectedSection
            systemImage: "wrench.and.screwdriver"
            message: "This screen is not part of this build yet."
        }
    }

    // The chat library's search sheet, when the root supplies it.
    Loader {
        objectName: "global-search-loader"
        parent: Overlay.overlay
        anchors.fill: parent
        readonly property QtObject sheet: root.window.globalSearchSheet
        active: sheet !== null
        onSheetChanged: if (sheet) setSource("qrc:/qt/qml/Pellix/ChatLibrary/qml/GlobalSearchSheet.qml", { sheet: sheet })
    }

    Popup {
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 560
        height: 480
        visible: root.window.showingGlobalSearch && root.window.globalSearchSheet === null
        onOpened: searchField.forceActiveFocus()
        onClosed: {
            root.window.showingGlobalSearch = false
            root.window.globalSearch.clear()
        }
        background: Rectangle { color: PelColor.surfaceElevated; radius: PelRadius.l }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8
            TextField {
                background: PelFieldBackground {}
                id: searchField
                objectName: "global-search-field"
                Accessible.name: "Search chats, messages, agents, memories and knowledge"
                Layout.fillWidth: true
                placeholderText: "Search Everything"
                text: root.window.globalSearch.query
                onTextEdited: root.window.globalSearch.query = text
            }
            Text {
                visible: root.window.globalSearch.searched && root.window.globalSearch.sections.length === 0
                text: "No results"
                textFormat: Text.PlainText
                font: PelFont.body
                color: PelColor.textSecondary
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    Repeater {
                        model: root.window.globalSearch.sections
                        ColumnLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: modelData.title
                                textFormat: Text.PlainText
                                font: PelFont.headline
                                color: PelColor.textSecondary
                            }
                            Repeater {
                                model: modelData.hits
                                ItemDelegate {
                                    required property var modelData
                                    objectName: "global-search-hit"
                                    Layout.fillWidth: true
                                    onClicked: root.window.globalSearch.open(modelData.index)
                                    contentItem: ColumnLayout {
                                        spacing: 1
                                        Text {
                                            Layout.fillWidth: true
                                            text: modelData.title
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            font: PelFont.body
                                            color: PelColor.textPrimary
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            visible: modelData.detail.length > 0
                                            text: modelData.detail
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 2
                                            wrapMode: Text.Wrap
                                            font: PelFont.caption
                                            color: PelColor.textSecondary
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
