import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews
import Pellix.ChatWindow
import Pellix.Shell
import Pellix.Voice

// One chat: header, message list (search bar under it), composer.
Rectangle {
    id: root
    required property MacChatView screen
    // The panel of a chat with no messages, handed in by the host; none: a one-line hint.
    property Component welcome: null
    objectName: "chat-screen"
    color: PelColor.surfaceCanvas

    Shortcut { sequence: "Ctrl+Shift+F"; onActivated: root.screen.showSearchBar = true }
    // The context-window menu, at the cursor, or below `at` when the More menu asks.
    function popupWindowMenu(at, x, y) {
        windowMenuLoader.make()
        if (at) windowMenuLoader.item.popup(at, x, y)
        else windowMenuLoader.item.popup()
    }
    Component.onCompleted: {
        root.screen.handlers.applyPendingHandOffs()
        root.screen.modelPicker.loadAvailableModels()
        if (root.screen.takeVoiceAutoStart()) root.screen.openVoiceMode(true)
    }

    // The popups, sheets and dialogs are loaded from their files when first opened.
    FirstUseLoader {
        objectName: "voice-mode-loader"
        wanted: root.screen.voiceScreen !== null
        file: "VoiceModePopup.qml"
        initial: ({ screen: root.screen })
    }

    // A picture of the conversation full size, and the "Generate Image" sheet: both from the
    // image studio's module, loaded by address so this screen needs no link to it.
    FirstUseLoader {
        objectName: "image-viewer-loader"
        wanted: root.screen.imageViewer !== null
        sourceComponent: Popup {
            objectName: "image-viewer-popup"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.max(640, parent.width * 0.85)
            height: Math.max(520, parent.height * 0.85)
            modal: true
            visible: root.screen.imageViewer !== null
            onClosed: root.screen.closeImageViewer()
            padding: 0
            contentItem: Loader {
                active: root.screen.imageViewer !== null
                onLoaded: item.forceActiveFocus()
                Component.onCompleted: setSource("qrc:/qt/qml/Pellix/ImageStudio/qml/MacImageViewerOverlay.qml",
                                                 { viewer: Qt.binding(() => root.screen.imageViewer) })
            }
        }
    }
    FirstUseLoader {
        objectName: "image-generation-loader"
        wanted: root.screen.imageGenerator !== null
        sourceComponent: Popup {
            objectName: "image-generation-sheet"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.max(480, Math.min(parent.width - 40, 560))
            height: Math.max(560, Math.min(parent.height - 40, 720))
            modal: true
            visible: root.screen.imageGenerator !== null
            onClosed: root.screen.closeImageGenerator()
            padding: 0
            background: Rectangle { color: PelColor.surfaceCanvas; radius: PelRadius.l }
            contentItem: ColumnLayout {
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: PelSpace.m
                    Button {
                        objectName: "image-generation-cancel"
                        text: "Cancel"
                        flat: true
                        onClicked: root.screen.closeImageGenerator()
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: "Generate Image"
                        textFormat: Text.PlainText
                        font: PelFont.headline
                        color: PelColor.textPrimary
                    }
                    Item { implicitWidth: 60 }
                }
                Loader {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    active: root.screen.imageGenerator !== null
                    Component.onCompleted: setSource("qrc:/qt/qml/Pellix/ImageStudio/qml/MacImageGenComposerView.qml",
                                                     { composer: Qt.binding(() => root.screen.imageGenerator) })
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: the title, its model and the context meter.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 12
            color: PelColor.surfaceInset
            // The title keeps room for its first 16 characters; the optional items after the
            // model chip are shown in order while they fit, the rest move to the More menu.
            TextMetrics {
                id: titleFloor
                font: PelFont.headline
                text: root.screen.title.length > 16 ? root.screen.title.substring(0, 16) + "\u2026" : root.screen.title
            }
            RowLayout {
                id: header
                objectName: "chat-header"
                x: 16; y: 6
                width: parent.width - 32
                spacing: 10
                readonly property real titleMinimum: Math.ceil(titleFloor.advanceWidth) + 2
                readonly property var optionalItems: [windowChip, settingsButton, searchButton, voiceButton, workflowButton,
                                                      meterText, meterBar]
                readonly property var fit: {
                    const widths = optionalItems.map(item => item.offered ? item.implicitWidth : 0)
                    const room = width - titleMinimum - moreButton.implicitWidth - 2 * spacing
                    return root.screen.fitHeader(room, modelChip.naturalWidth, modelChip.minimumWidth, widths, spacing)
                }
                readonly property int fitting: fit.fitting
                function fits(item) { return item.offered && optionalItems.indexOf(item) < fitting }
                Column {
                    objectName: "chat-title-column"
                    Layout.fillWidth: true
                    Layout.minimumWidth: header.titleMinimum
                    Layout.preferredWidth: Math.max(titleText.implicitWidth, subtitleText.implicitWidth)
                    Text { id: titleText; objectName: "chat-title"; text: root.screen.title; font: PelFont.headline; color: PelColor.textPrimary; elide: Text.ElideRight; width: parent.width; textFormat: Text.PlainText }
                    Text { id: subtitleText; objectName: "chat-subtitle"; text: root.screen.subtitle; font: PelFont.caption; color: PelColor.textSecondary; elide: Text.ElideRight; width: parent.width; textFormat: Text.PlainText }
                }
                ModelChip {
                    id: modelChip
                    readonly property bool offered: true
                    visible: header.fit.chipWidth > 0
                    maximumWidth: header.fit.chipWidth
                    Layout.preferredWidth: Math.min(implicitWidth, header.fit.chipWidth)
                    name: root.screen.modelPicker.chipName
                    providerSymbol: root.screen.modelPicker.chipSymbol
                    memoryOff: root.screen.modelPicker.memoryOff
                    onClicked: root.screen.modelPicker.showingModelPicker = true
                }
                // Context meter: bar, usage text, window menu.
                Rectangle {
                    id: meterBar
                    readonly property bool offered: true
                    visible: header.fits(meterBar)
                    objectName: "context-meter-bar"
                    implicitWidth: 80
                    implicitHeight: 6
                    radius: 3
                    color: Qt.alpha(PelColor.borderHairline, 0.3)
                    Rectangle {
                        height: parent.height
                        radius: 3
                        width: Math.min(1, root.screen.contextFraction) * parent.width
                        color: ({ green: "#34c759", yellow: "#ffcc00", orange: "#ff9500", red: "#ff3b30" })[root.screen.meterLevel]
                        Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                    }
                }
                Text {
                    id: meterText
                    readonly property bool offered: true
                    visible: header.fits(meterText)
                    objectName: "context-meter"
                    text: root.screen.contextMeterText
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    font.family: PelFont.mono.family
                    color: root.screen.meterTextIsDanger ? PelColor.statusDanger : PelColor.textSecondary
                }
                AbstractButton {
                    id: windowChip
                    readonly property bool offered: true
                    visible: header.fits(windowChip)
                    objectName: "context-window-chip"
                    Accessible.name: "Context window " + root.screen.contextWindowText
                    onClicked: root.popupWindowMenu()
                    padding: 0
                    contentItem: Rectangle {
                        implicitWidth: chipRow.implicitWidth + 16
                        implicitHeight: chipRow.implicitHeight + 8
                        radius: height / 2
                        color: root.screen.isContextOverridden ? Qt.alpha(PelColor.chart3, 0.1) : PelColor.surfaceElevated
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            readonly property color tone: root.screen.isContextOverridden ? PelColor.statusWarning : PelColor.textSecondary
                            PelSymbol { name: "brain.head.profile"; pointSize: 9; color: chipRow.tone }
                            Text { text: root.screen.contextWindowText; font.pixelSize: 10; font.bold: true; color: chipRow.tone; textFormat: Text.PlainText }
                            PelSymbol { visible: root.screen.isContextOverridden; name: "pencil.circle.fill"; pointSize: 8; color: chipRow.tone }
                            PelSymbol { name: "chevron.up.chevron.down"; pointSize: 7; weight: "bold"; color: chipRow.tone }
                        }
                    }
                    // The menu is made on its first opening.
                    FirstUseLoader {
                        id: windowMenuLoader
                        objectName: "context-window-menu-loader"
                        file: "ContextWindowMenu.qml"
                        initial: ({ screen: root.screen, parent: windowChip })
                    }
                }
                PelIconButton {
                    id: settingsButton
                    readonly property bool offered: true
                    visible: header.fits(settingsButton)
                    objectName: "chat-settings-button"
                    systemImage: "slider.horizontal.3"
                    label: "Chat settings"
                    ToolTip.text: "Chat settings: temperature, top-p, reply length, reasoning effort, context length"
                    ToolTip.visible: hovered
                    onClicked: root.screen.showingChatSettings = true
                }
                PelIconButton {
                    id: searchButton
                    readonly property bool offered: true
                    visible: header.fits(searchButton)
                    objectName: "chat-search-button"
                    systemImage: "magnifyingglass"
                    label: "Search in chat"
                    onClicked: root.screen.showSearchBar = !root.screen.showSearchBar
                }
                PelIconButton {
                    id: voiceButton
                    readonly property bool offered: root.screen.hasVoiceMode
                    visible: header.fits(voiceButton)
                    objectName: "voice-mode-button"
                    systemImage: "waveform"
                    label: "Voice conversation"
                    onClicked: root.screen.openVoiceMode(false)
                }
                PelIconButton {
                    id: workflowButton
                    readonly property bool offered: root.screen.canConfigureWorkflow
                    visible: header.fits(workflowButton)
                    objectName: "workflow-setup-button"
                    systemImage: "arrow.triangle.branch"
                    label: "Configure workflow"
                    onClicked: workflowSetup.active = true
                }
                ChatMoreMenu {
                    id: moreButton
                    screen: root.screen
                    // What did not fit in the header, first in the menu, in the header's order.
                    overflow: {
                        const entries = []
                        const add = (item, label, symbol, action) => {
                            if (item.offered && !header.fits(item))
                                entries.push({ kind: "action", label: label, symbol: symbol, action: action, arg: "",
                                               enabled: true, checked: false })
                        }
                        if (!modelChip.visible)
                            entries.push({ kind: "action", label: "Choose Model", symbol: modelChip.providerSymbol,
                                           action: "header-model", arg: "", enabled: true, checked: false })
                        add(windowChip, "Context Window", "brain.head.profile", "header-context-window")
                        add(settingsButton, "Chat Settings", "slider.horizontal.3", "header-chat-settings")
                        // The menu's own "Search in chat" stands for the search button.
                        add(voiceButton, "Voice Conversation", "waveform", "header-voice")
                        add(workflowButton, "Configure Workflow", "arrow.triangle.branch", "header-workflow")
                        return entries
                    }
                    onHeaderAction: (action) => {
                        switch (action) {
                        case "header-model": root.screen.modelPicker.showingModelPicker = true; break
                        case "header-context-window": root.popupWindowMenu(moreButton, 0, moreButton.height); break
                        case "header-chat-settings": root.screen.showingChatSettings = true; break
                        case "header-voice": root.screen.openVoiceMode(false); break
                        case "header-workflow": workflowSetup.active = true; break
                        }
                    }
                }
            }
        }

        WorkflowStepStrip {
            Layout.fillWidth: true
            pills: root.screen.workflowPills
        }

        // The included provider's inset, consent sheet and ways out; loaded by address, so this
        // screen needs no link to that module.
        Loader {
            objectName: "included-ai-loader"
            Layout.fillWidth: true
            active: root.screen.includedAI !== null
            visible: active && item !== null && item.decorated
            Component.onCompleted: if (active)
                setSource("qrc:/qt/qml/Pellix/IncludedAIViews/qml/IncludedAIChatDecoration.qml", { decoration: root.screen.includedAI })
        }

        CompactionBanner {
            objectName: "compaction-banner"
            Layout.fillWidth: true
            Layout.topMargin: visible ? 6 : 0
            compaction: root.screen.handlers.compaction
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                anchors.fill: parent
                active: root.welcome !== null && root.screen.showWelcome
                sourceComponent: root.welcome
            }
            Text {
                objectName: "chat-welcome"
                visible: root.welcome === null && root.screen.showWelcome
                anchors.centerIn: parent
                text: "Start the conversation below."
                font: PelFont.body
                color: PelColor.textSecondary
            }

            ListView {
                id: list
                objectName: "message-list"
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                clip: true
                cacheBuffer: 600
                // No current row: the list would keep the chat's first row made wherever it shows.
                currentIndex: -1
                model: root.screen.messages
                ScrollBar.vertical: ScrollBar {}
                footer: Item {
                    width: list.width
                    height: (speed.visible ? speed.height + 8 : 1) + (extras.visible ? extras.implicitHeight + 12 : 0)
                    // Made when the last answer first has sources or suggested replies.
                    FirstUseLoader {
                        id: extras
                        readonly property bool shown: root.screen.handlers.knowledgeSources.length > 0
                                                      || root.screen.handlers.suggestedReplies.length > 0
                        wanted: shown
                        visible: shown
                        width: parent.width
                        y: (speed.visible ? speed.height + 8 : 0) + 12
                        file: "ChatListExtras.qml"
                        initial: ({ handlers: root.screen.handlers })
                    }
                    Rectangle {
                        id: speed
                        objectName: "speed-pill"
                        visible: root.screen.speedText.length > 0
                        anchors.right: parent.right
                        y: 4
                        width: speedText.implicitWidth + 16
                        height: speedText.implicitHeight + 8
                        radius: height / 2
                        color: PelColor.surfaceInset
                        Text { id: speedText; anchors.centerIn: parent; text: root.screen.speedText; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                    }
                }
                delegate: Loader {
                    id: row
                    required property int index
                    required property string messageId
                    required property bool isUser
                    required property string content
                    required property string thinkingContent
                    required property bool isStreaming
                    required property bool isThinking
                    required property string retryNotice
                    required property var inlineImages
                    width: ListView.view.width
                    // Rows the list makes before it is first placed (from the top of the chat) are
                    // left empty, at a screen's height: it drops them when it moves to the end.
                    active: list.placed
                    height: item ? item.implicitHeight : 900
                    // A row makes its Markdown blocks once it is in view, or, after the user has
                    // moved the list, once it is within the list's cache of it.
                    readonly property real reach: list.moved ? list.cacheBuffer : 0
                    readonly property bool nearView: y + height > list.contentY - reach && y < list.contentY + list.height + reach
                    // A reply in progress is loaded from its file: its types load with the first
                    // reply that streams, not with the screen.
                    function show() {
                        if (!isStreaming) {
                            // Cleared first: a row that streams again must load its file anew.
                            source = ""
                            sourceComponent = savedRow
                            return
                        }
                        setSource("StreamingMessageRow.qml", {
                            width: Qt.binding(() => row.width), screen: root.screen,
                            content: Qt.binding(() => row.content), thinkingContent: Qt.binding(() => row.thinkingContent),
                            isThinking: Qt.binding(() => row.isThinking), retryNotice: Qt.binding(() => row.retryNotice),
                            inlineImages: Qt.binding(() => row.inlineImages) })
                    }
                    onIsStreamingChanged: show()
                    Component.onCompleted: show()
                    // Columns and layouts learn their height on their first polish; doing that now,
                    // innermost first, gives the list the row's real height when it places it.
                    function polishTree(item) {
                        for (let i = 0; i < item.children.length; ++i) polishTree(item.children[i])
                        item.ensurePolished()
                    }
                    onLoaded: polishTree(item)
                    Component {
                        id: savedRow
                        MessageRow {
                            width: row.width
                            screen: root.screen
                            messageId: row.messageId
                            isUser: row.isUser
                            content: row.content
                            thinkingContent: row.thinkingContent
                            deferBlocks: !row.nearView
                        }
                    }
                }
                onAtYEndChanged: root.screen.isNearBottom = atYEnd
                // Placed once the list has its width: a screen made before its window sizes it
                // would otherwise lay out its first rows' text at no width, then again at the
                // real one. At the latest on the next turn of the event loop.
                property bool placed: false
                function markPlaced() { if (!placed) placed = true }
                onWidthChanged: if (width > 0) markPlaced()
                Component.onCompleted: {
                    root.screen.listShown()
                    if (width > 0) markPlaced()
                    else Qt.callLater(markPlaced)
                }
                // Rows learn their height only once laid out, after the list placed them by an
                // estimate: a row brought to the bottom is placed again each frame until the list
                // holds still there (or the user scrolls, or a second and a half passed).
                property int pinnedRow: -1
                property int steadyTicks: 0
                property real lastEnd: 0
                function place(row) {
                    if (row === count - 1) positionViewAtEnd()
                    else if (row >= 0 && row < count) positionViewAtIndex(row, ListView.End)
                }
                function pin(row) {
                    pinnedRow = row
                    steadyTicks = 0
                    place(row)
                    settle.restart()
                    pinLimit.restart()
                }
                function unpin() { pinnedRow = -1; settle.stop() }
                Timer {
                    id: settle
                    interval: 16
                    repeat: true
                    onTriggered: {
                        // The end moves with the origin too, as rows above settle their height.
                        const end = list.originY + list.contentHeight
                        const still = end === list.lastEnd && list.atYEnd
                        list.lastEnd = end
                        list.steadyTicks = still ? list.steadyTicks + 1 : 0
                        if (list.steadyTicks >= 3) list.unpin()
                        else list.place(list.pinnedRow)
                    }
                }
                Timer { id: pinLimit; interval: 1500; onTriggered: list.unpin() }
                property bool moved: false
                onMovementStarted: {
                    moved = true
                    unpin()
                }
                Connections {
                    target: root.screen
                    function onScrollRequested(row, anchor, animated) {
                        if (anchor === MacChatView.Center) {
                            list.unpin()
                            list.positionViewAtIndex(row, ListView.Center)
                        } else {
                            list.pin(row)
                        }
                    }
                }
            }

            FirstUseLoader {
                objectName: "related-chats-loader"
                wanted: root.screen.showRelatedCard
                visible: root.screen.showRelatedCard
                anchors.top: parent.top
                anchors.topMargin: 8
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                file: "RelatedChatsCard.qml"
                initial: ({ screen: root.screen })
            }

            PelIconButton {
                objectName: "jump-to-bottom"
                visible: !root.screen.isNearBottom
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: 16
                anchors.bottomMargin: 10
                systemImage: "chevron.down"
                label: "Jump to the latest message"
                onClicked: list.positionViewAtEnd()
            }
        }

        FirstUseLoader {
            objectName: "chat-search-loader"
            Layout.fillWidth: true
            wanted: root.screen.showSearchBar
            visible: root.screen.showSearchBar
            file: "ChatSearchBar.qml"
            initial: ({ screen: root.screen })
        }

        // By its file: in its module the banner's object type has the view's own name.
        Loader {
            objectName: "budget-cap-banner"
            Layout.fillWidth: true
            Layout.topMargin: visible ? 8 : 0
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            visible: item !== null && item.implicitHeight > 0
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Budget/qml/BudgetCapBanner.qml",
                                             { banner: root.screen.handlers.budgetBanner })
        }

        // Takes no space without an enabled remote server.
        Loader {
            objectName: "mcp-extras-loader"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            active: root.screen.mcpExtras !== null
            visible: active && root.screen.mcpExtras.shown
            Component.onCompleted: setSource("MCPChatExtrasBar.qml", { bar: Qt.binding(() => root.screen.mcpExtras) })
        }

        ComposerBar {
            Layout.fillWidth: true
            screen: root.screen
        }
    }

    // The dialogs, sheets and the picker below are made when first opened (FirstUseLoader).
    FirstUseLoader {
        objectName: "chat-action-dialogs-loader"
        anchors.fill: parent
        wanted: root.screen.rowActions.rememberBlockedMessageId !== "" || root.screen.toolbar.confirmDeleteChatMemories
                || root.screen.toolbar.deleteMemoriesError.length > 0 || root.screen.rowActions.editSheet !== null
        file: "ChatActionDialogs.qml"
        initial: ({ screen: root.screen })
    }

    FirstUseLoader {
        objectName: "chat-settings-loader"
        wanted: root.screen.showingChatSettings
        file: "ChatSettingsPopup.qml"
        initial: ({ screen: root.screen, parent: root })
    }

    FirstUseLoader {
        objectName: "model-picker-loader"
        wanted: root.screen.modelPicker.showingModelPicker
        file: "ModelPickerPopup.qml"
        initial: ({ parent: root, picker: root.screen.modelPicker })
    }

    // Made afresh at each opening, from its file.
    Loader {
        id: workflowSetup
        anchors.fill: parent
        z: 10
        active: false
        onActiveChanged: {
            if (active) setSource("WorkflowSetupSheet.qml", { sheet: root.screen.makeWorkflowSetup() })
            else source = ""
        }
    }
    Connections {
        target: workflowSetup.item
        function onClosed() { workflowSetup.active = false }
    }
    // The prompt sheets live in the chat library's module, loaded only when opened.
    Loader {
        objectName: "prompt-library-loader"
        anchors.fill: parent
        z: 10
        active: root.screen.toolbar.promptLibrary !== null
        onActiveChanged: if (active) setSource("qrc:/qt/qml/Pellix/ChatLibrary/qml/PromptLibrarySheet.qml",
                                               { library: root.screen.toolbar.promptLibrary })
    }
    Loader {
        objectName: "save-prompt-loader"
        anchors.fill: parent
        z: 11
        active: root.screen.toolbar.savePromptSheet !== null
        onActiveChanged: if (active) setSource("qrc:/qt/qml/Pellix/ChatLibrary/qml/PromptEditorSheet.qml",
                                               { editor: root.screen.toolbar.savePromptSheet })
    }

    FirstUseLoader {
        objectName: "consent-loader"
        wanted: root.screen.handlers.showConsentSheet
        file: "ChatConsentPopup.qml"
        initial: ({ screen: root.screen, parent: root })
    }
}
