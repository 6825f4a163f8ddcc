import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Pel

// The memory section's main screen: what memory holds, its settings, the move to another
// embedder, a search, and the way on to the other memory screens.
Rectangle {
    id: root
    required property QtObject screen
    // One of "browser", "graph", "knowledgeBases", "meetings".
    signal open(string destination)
    objectName: "memory-settings"
    color: PelColor.surfaceCanvas

    component NavRow: AbstractButton {
        id: nav
        property string symbol
        property color symbolColor: PelColor.textPrimary
        property string badge: ""
        width: parent.width
        implicitHeight: 36
        Accessible.name: text
        contentItem: RowLayout {
            spacing: PelSpace.s
            PelSymbol { name: nav.symbol; color: nav.symbolColor }
            Text { Layout.fillWidth: true; text: nav.text; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
            Rectangle {
                visible: nav.badge !== ""
                implicitWidth: badgeText.implicitWidth + 16; implicitHeight: badgeText.implicitHeight + 4; radius: height / 2
                color: PelColor.surfaceInset
                Text { id: badgeText; anchors.centerIn: parent; text: nav.badge; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
            }
            PelSymbol { name: "chevron.right"; pointSize: 11; color: PelColor.textTertiary }
        }
    }
    component Footer: Text {
        width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
        font: PelFont.caption; color: PelColor.textSecondary
    }

    Flickable {
        anchors.fill: parent
        contentHeight: form.implicitHeight + 2 * PelSpace.l
        clip: true
        Column {
            id: form
            x: PelSpace.l; y: PelSpace.l
            width: parent.width - 2 * PelSpace.l
            spacing: PelSpace.s

            RowLayout {
                width: parent.width
                Text { Layout.fillWidth: true; text: "Memory"; font: PelFont.title3; color: PelColor.textPrimary; textFormat: Text.PlainText }
                PelIconButton { objectName: "memory-settings-add"; systemImage: "plus.circle.fill"; label: "Add Memory"; onClicked: root.screen.openAddMemory() }
            }

            PelSectionHeader { title: "Memory Bank" }
            RowLayout {
                width: parent.width
                spacing: 12
                PelSymbol { name: "brain"; pointSize: 22; color: PelColor.accentFill; Layout.preferredWidth: 28 }
                Column {
                    Layout.fillWidth: true
                    spacing: 1
                    Text { objectName: "memory-count-line"; text: root.screen.countLine; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
                    Text { text: "On-device, private to you"; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                }
            }
            Repeater {
                model: root.screen.providerRows
                delegate: RowLayout {
                    required property var modelData
                    width: form.width
                    PelSymbol { name: modelData.symbol; pointSize: 11; color: PelColor.textSecondary }
                    Text { Layout.fillWidth: true; text: modelData.label; textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary }
                    Text { text: modelData.count; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                }
            }

            NavRow {
                objectName: "memory-open-knowledge"
                text: "Knowledge Bases & Watched Folders"; symbol: "books.vertical"
                onClicked: root.open("knowledgeBases")
            }
            NavRow {
                objectName: "memory-open-meetings"
                text: "Meetings & Voice Notes"; symbol: "waveform"
                onClicked: root.open("meetings")
            }
            Footer { text: "Chat against your own documents (PDF, text, markdown), embedded and searched entirely on-device. Attach a base to any chat from its options." }

            PelSectionHeader { title: "Weekly Digest"; topPadding: PelSpace.s }
            RowLayout {
                width: parent.width
                PelButton {
                    objectName: "memory-digest-now"
                    role: "secondary"; text: "Generate digest now"
                    enabled: !root.screen.isGeneratingDigest
                    onClicked: root.screen.generateDigest()
                }
                BusyIndicator { visible: root.screen.isGeneratingDigest; running: visible; implicitWidth: 20; implicitHeight: 20 }
                Item { Layout.fillWidth: true }
            }
            TextEdit {
                objectName: "memory-digest-text"
                visible: text !== ""
                width: parent.width; readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                text: root.screen.digestText; textFormat: TextEdit.PlainText
                font: PelFont.callout; color: PelColor.textSecondary
            }
            Footer { text: "Distills what you've shared recently into a short “what I've learned about you” summary, using a model allowed for background work, on this computer first. Runs automatically about once a week." }

            PelSectionHeader { title: "Configuration"; topPadding: PelSpace.s }
            RowLayout {
                width: parent.width
                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: "Embedding Provider"; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
                ComboBox {
                    objectName: "memory-embedding-provider"
                    implicitWidth: Math.min(240, form.width * 0.55)
                    model: root.screen.providerOptions
                    currentIndex: root.screen.selectedProvider
                    onActivated: (i) => root.screen.selectedProvider = i
                }
            }
            Footer { visible: text !== ""; text: root.screen.providerDetail }
            RowLayout {
                visible: root.screen.showsCustomProviders
                width: parent.width
                Text { Layout.fillWidth: true; elide: Text.ElideRight; text: "Custom Provider"; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
                ComboBox {
                    objectName: "memory-custom-provider"
                    implicitWidth: Math.min(240, form.width * 0.55)
                    model: root.screen.customProviderOptions
                    currentIndex: root.screen.selectedCustomProvider
                    onActivated: (i) => root.screen.selectedCustomProvider = i
                }
            }
            Footer { visible: root.screen.showsNoCustomProvidersHint; text: "No custom providers configured yet — add one in Settings → Providers." }
            RowLayout {
                visible: root.screen.showsModelRow
                width: parent.width
                ComboBox {
                    objectName: "memory-embedding-model-list"
                    visible: root.screen.modelOptions.length > 0
                    Layout.fillWidth: true
                    model: root.screen.modelOptions
                    currentIndex: root.screen.modelOptions.indexOf(root.screen.model)
                    onActivated: (i) => root.screen.model = root.screen.modelOptions[i]
                }
                TextField {
                    background: PelFieldBackground {}
                    objectName: "memory-embedding-model"
                    visible: root.screen.modelOptions.length === 0
                    Layout.fillWidth: true
                    placeholderText: "Model (e.g. text-embedding-3-small)"
                    text: root.screen.model
                    onTextEdited: root.screen.model = text
                }
                BusyIndicator { visible: root.screen.isFetchingModels; running: visible; implicitWidth: 20; implicitHeight: 20 }
                PelIconButton {
                    objectName: "memory-fetch-models"
                    visible: !root.screen.isFetchingModels
                    systemImage: "arrow.clockwise"; label: "Fetch Models"
                    onClicked: root.screen.fetchModels()
                }
            }
            PelSwitch { objectName: "memory-auto-store"; text: "Auto-store Discussions"; checked: root.screen.autoStore; onToggled: root.screen.autoStore = checked }
            PelSwitch { objectName: "memory-smart-extraction"; text: "Smart Extraction"; checked: root.screen.smartExtraction; onToggled: root.screen.smartExtraction = checked }
            RowLayout {
                width: parent.width
                Text { Layout.fillWidth: true; text: "Search Sensitivity"; textFormat: Text.PlainText; font: PelFont.body; color: PelColor.textPrimary }
                Text { objectName: "memory-sensitivity"; text: root.screen.sensitivityText; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
            }
            Slider {
                objectName: "memory-sensitivity-slider"
                width: parent.width
                from: 0.2; to: 0.8; stepSize: 0.05; snapMode: Slider.SnapAlways
                value: root.screen.similarityThreshold
                onMoved: root.screen.similarityThreshold = value
            }
            Column {
                width: parent.width
                spacing: 4
                Repeater {
                    model: root.screen.explanationLines
                    delegate: Footer { required property string modelData; text: modelData }
                }
                Footer { visible: text !== ""; text: root.screen.cloudExplanation; color: PelColor.statusWarning }
            }

            PelSectionHeader { title: "Embedding Migration"; topPadding: PelSpace.s }
            RowLayout {
                visible: root.screen.isMigrating || root.screen.migrationStatus !== ""
                width: parent.width
                PelSymbol {
                    visible: !root.screen.isMigrating
                    name: root.screen.migrationFailed ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
                    color: root.screen.migrationFailed ? PelColor.statusWarning : PelColor.statusSuccess
                }
                Text {
                    objectName: "memory-migration-status"
                    Layout.fillWidth: true; wrapMode: Text.WordWrap
                    text: root.screen.isMigrating ? "Migrating embeddings..." : root.screen.migrationStatus
                    textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary
                }
                ProgressBar { visible: root.screen.isMigrating; implicitWidth: 100; from: 0; to: 1; value: root.screen.migrationProgress }
            }
            PelButton {
                objectName: "memory-migrate"
                visible: root.screen.entriesToMigrate > 0
                enabled: !root.screen.isMigrating
                role: "secondary"
                text: "Migrate " + root.screen.entriesToMigrate + " Entries"
                onClicked: root.screen.migrate()
            }
            Footer { text: "Re-embed memories created with a different provider to ensure all memories are searchable." }

            PelSectionHeader { title: "Search"; topPadding: PelSpace.s }
            RowLayout {
                width: parent.width
                PelSymbol { name: "magnifyingglass"; color: PelColor.textSecondary }
                TextField {
                    background: PelFieldBackground {}
                    objectName: "memory-settings-search"
                    Layout.fillWidth: true
                    placeholderText: "Search memories..."
                    text: root.screen.searchQuery
                    onTextEdited: root.screen.searchQuery = text
                    onAccepted: root.screen.performSearch()
                }
                BusyIndicator { visible: root.screen.isSearching; running: visible; implicitWidth: 20; implicitHeight: 20 }
                PelIconButton {
                    visible: !root.screen.isSearching && root.screen.searchQuery !== ""
                    systemImage: "arrow.right.circle.fill"; label: "Search"
                    onClicked: root.screen.performSearch()
                }
            }
            Repeater {
                model: root.screen.results
                delegate: Column {
                    required property string entryId
                    required property string content
                    required property string agentName
                    required property string similarityText
                    required property string similarityColor
                    required property string dateText
                    objectName: "memory-settings-hit-" + entryId
                    width: form.width
                    spacing: 6
                    RowLayout {
                        width: parent.width
                        Text { visible: agentName !== ""; text: agentName; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textPrimary }
                        Item { Layout.fillWidth: true }
                        Text { text: similarityText; textFormat: Text.PlainText; font: PelFont.caption; color: similarityColor !== "" ? PelColor[similarityColor] : PelColor.textSecondary }
                    }
                    TextEdit {
                        width: parent.width; readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                        text: content; textFormat: TextEdit.PlainText; font: PelFont.caption; color: PelColor.textPrimary
                        height: Math.min(implicitHeight, 4 * (font.pixelSize * 1.3)); clip: true
                    }
                    Text { text: dateText; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textTertiary }
                }
            }
            Footer { text: "Search uses vector similarity to find memories related to your query — not just keyword matching. Results are ranked by relevance, importance, and recency." }

            PelSectionHeader { title: "Explore"; topPadding: PelSpace.s }
            NavRow {
                objectName: "memory-open-browser"
                text: "Browse All Memories"; symbol: "rectangle.grid.1x2.fill"; symbolColor: PelColor.chart4
                badge: String(root.screen.memoryCount)
                onClicked: root.open("browser")
            }
            NavRow {
                objectName: "memory-open-graph"
                text: "Memory Map"; symbol: "point.3.connected.trianglepath.dotted"; symbolColor: PelColor.chart2
                onClicked: root.open("graph")
            }

            PelSectionHeader { title: "Backup"; topPadding: PelSpace.s }
            PelButton {
                objectName: "memory-export"
                role: "secondary"; text: "Export All Memories"
                enabled: root.screen.canClearOrExport
                onClicked: {
                    savePanel.selectedFile = root.screen.proposedExportFile
                    savePanel.open()
                }
            }
            PelButton {
                objectName: "memory-import"
                role: "secondary"; text: "Import Memories"
                onClicked: openPanel.open()
            }
            Footer { text: "Export memories as a portable JSON file (embeddings are excluded for compatibility). Importing re-embeds each entry with your current provider and deduplicates automatically." }

            PelButton {
                objectName: "memory-clear"
                role: "destructive"; text: "Clear All Memory"
                enabled: root.screen.canClearOrExport
                onClicked: clearConfirm.open()
            }
            Footer { text: "This permanently deletes all stored memories, embeddings, and extracted facts. Pinned and user-created memories will also be removed. This cannot be undone." }
        }
    }

    PelFileDialog {
        purpose: "memory-files"
        id: savePanel
        fileMode: FileDialog.SaveFile
        nameFilters: root.screen.memoriesFileFilters
        onAccepted: root.screen.exportTo(selectedFile)
    }
    PelFileDialog {
        purpose: "memory-files"
        id: openPanel
        fileMode: FileDialog.OpenFile
        nameFilters: root.screen.memoriesFileFilters
        onAccepted: root.screen.importFrom(selectedFile)
    }
    Dialog {
        id: clearConfirm
        objectName: "memory-clear-confirmation"
        anchors.centerIn: parent
        modal: true
        title: "Clear All Memory?"
        standardButtons: Dialog.Cancel | Dialog.Ok
        Text { width: 320; wrapMode: Text.WordWrap; text: root.screen.clearConfirmation; textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary }
        onAccepted: root.screen.clearAll()
    }
    Dialog {
        objectName: "memory-alert"
        anchors.centerIn: parent
        modal: true
        visible: root.screen.alertTitle !== ""
        header: PelDialogTitle { text: root.screen.alertTitle }
        standardButtons: Dialog.Ok
        Text { width: 320; wrapMode: Text.WordWrap; text: root.screen.alertMessage; textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary }
        onClosed: root.screen.dismissAlert()
    }

    Loader {
        anchors.fill: parent
        active: root.screen.addMemory !== null
        sourceComponent: AddMemorySheet { sheet: root.screen.addMemory }
    }
}
