import QtQuick
import QtQuick.Controls
import Pel

// Own servers, API keys (kept in the Secret Service, written when a field is committed), prompt
// caching, the Ollama server and the OpenAI-compatible providers.
Item {
    id: root
    property QtObject settings
    property var customProviders
    property QtObject caching
    // the sharing model; the share sheet and the state text follow it
    property QtObject sharing
    // the own-server screen's view model
    property QtObject ownServers
    // the open editor's view model, or null
    property QtObject customEditor: null
    // "ownServer", "shareModels" or ""
    property string infoSheet: ""
    objectName: "settings-providers"
    Component.onCompleted: {
        if (settings) settings.loadKeys()
        if (customProviders) customProviders.reload()
    }
    function openEditor(row) { customEditor = customProviders.editorFor(row) }

    component Footer: Text {
        width: parent ? parent.width : 0
        wrapMode: Text.WordWrap
        font: PelFont.caption; color: PelColor.textSecondary
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * PelSpace.xl
        clip: true
        Column {
            id: column
            x: PelSpace.xl; y: PelSpace.xl
            width: parent.width - 2 * PelSpace.xl
            spacing: PelSpace.s
            Text { text: "Providers"; font: PelFont.title2; color: PelColor.textPrimary; bottomPadding: PelSpace.s }

            PelSectionHeader { title: "Your own server" }
            PelTextButton {
                objectName: "mac-your-own-server"; text: "Your own server…"; textFont: PelFont.callout
                Accessible.description: "Find or add Ollama, LM Studio, or another computer running Pellix"
                onClicked: root.infoSheet = "ownServer"
            }
            Row {
                width: parent.width
                PelTextButton {
                    objectName: "mac-share-models"; text: "Share my models on this network…"; textFont: PelFont.callout
                    onClicked: root.infoSheet = "shareModels"
                }
                Item { width: parent.width - parent.children[0].width - shareState.width; height: 1 }
                Text {
                    id: shareState; objectName: "mac-share-models-state"
                    readonly property bool on: root.sharing !== null && root.sharing.isOn
                    text: on ? "On" : "Off"; textFormat: Text.PlainText; font: PelFont.callout
                    color: on ? PelColor.statusSuccess : PelColor.textSecondary; anchors.verticalCenter: parent.verticalCenter
                }
            }
            Footer { text: "Use Ollama, LM Studio or another computer on your network, or let your phone use this computer's models. Off by default." }

            Item {
                width: parent.width; height: cloudHeader.implicitHeight
                PelSectionHeader { id: cloudHeader; title: "Cloud Providers"; topPadding: PelSpace.m }
                // The keychain answers off the UI thread; this shows it is still at work.
                BusyIndicator {
                    objectName: "keychain-busy"
                    visible: root.settings && (root.settings.isLoadingKeys || root.settings.isSavingKeys)
                    running: visible
                    width: 16; height: 16
                    anchors.right: parent.right; anchors.bottom: parent.bottom
                }
            }
            Repeater {
                model: ["openai", "anthropic", "gemini", "openrouter"]
                delegate: Column {
                    required property string modelData
                    width: column.width
                    spacing: 2
                    Row {
                        width: parent.width
                        spacing: PelSpace.s
                        PelSymbol { width: 24; name: root.settings ? root.settings.providerIcon(modelData) : ""; color: PelColor.textSecondary; anchors.verticalCenter: parent.verticalCenter }
                        Text { width: 120; objectName: "provider-name-" + modelData; text: root.settings ? root.settings.displayName(modelData) : modelData; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
                        // A narrow pane narrows the field, never the name; a row leaves out a gap of
                        // no width, and its spacing with it.
                        Item { id: keyGap; width: Math.max(0, parent.width - 24 - 120 - 280 - 3 * PelSpace.s); height: 1 }
                        TextField {
                            background: PelFieldBackground {}
                            objectName: "key-" + modelData
                            width: keyGap.width > 0 ? 280 : parent.width - 24 - 120 - 2 * PelSpace.s; placeholderText: "API Key"; echoMode: TextInput.Password
                            horizontalAlignment: TextInput.AlignRight
                            text: root.settings ? (root.settings.revision, root.settings.key(modelData)) : ""
                            enabled: root.settings && !root.settings.isLoadingKeys
                            onEditingFinished: root.settings.commitKey(modelData, text)
                            Component.onDestruction: if (root.settings) root.settings.commitKey(modelData, text)
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        readonly property string error: root.settings ? (root.settings.revision, root.settings.keyError(modelData)) : ""
                        visible: error !== ""
                        width: parent.width; wrapMode: Text.WordWrap; horizontalAlignment: Text.AlignRight
                        text: error; font: PelFont.caption; color: PelColor.statusDanger
                    }
                }
            }
            Footer { text: "API keys are kept in this computer's keychain (the Secret Service) and are not synced. They are sent only to the provider you chose, to sign your requests to it." }

            Item { width: 1; height: PelSpace.m }
            // By its file: the module's C++ type of the same name hides the QML one.
            Loader {
                objectName: "anthropic-caching"
                width: parent.width
                Component.onCompleted: if (root.caching)
                    setSource("qrc:/qt/qml/Pellix/Budget/qml/AnthropicCachingSettingsSection.qml", {section: root.caching})
            }

            PelSectionHeader { title: "Local Server"; topPadding: PelSpace.m }
            Row {
                width: parent.width
                spacing: PelSpace.s
                PelSymbol { width: 24; name: "desktopcomputer"; color: PelColor.statusWarning; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "Ollama"; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
                Item { width: parent.width - 24 - 60 - 8 - ollamaStatus.width - 4 * PelSpace.s; height: 1 }
                Rectangle {
                    width: 8; height: 8; radius: 4; anchors.verticalCenter: parent.verticalCenter
                    color: root.settings && root.settings.ollamaConnected ? PelColor.statusSuccess : PelColor.textTertiary
                }
                Text {
                    id: ollamaStatus
                    objectName: "ollama-status"
                    text: root.settings && root.settings.ollamaConnected ? "Connected" : "Offline"
                    textFormat: Text.PlainText
                    font: PelFont.caption; anchors.verticalCenter: parent.verticalCenter
                    color: root.settings && root.settings.ollamaConnected ? PelColor.statusSuccess : PelColor.textSecondary
                }
            }
            TextField {
                background: PelFieldBackground {}
                objectName: "ollama-host"
                width: parent.width; placeholderText: "Host URL"
                text: root.settings ? (root.settings.revision, root.settings.key("ollama")) : ""
                enabled: root.settings && !root.settings.isLoadingKeys
                onEditingFinished: root.settings.commitKey("ollama", text)
                Component.onDestruction: if (root.settings) root.settings.commitKey("ollama", text)
            }
            Row {
                spacing: 6
                PelTextButton {
                    objectName: "ollama-test"; text: "Test Connection"; textFont: PelFont.caption; textColor: PelColor.accentFill
                    enabled: root.settings && !root.settings.isCheckingOllama
                    onClicked: root.settings.checkOllama()
                }
                BusyIndicator { visible: root.settings && root.settings.isCheckingOllama; running: visible; width: 18; height: 18; anchors.verticalCenter: parent.verticalCenter }
            }
            Footer { text: "Run models locally using Ollama. Default: http://localhost:11434\nMake sure Ollama is running on the same network." }

            PelSectionHeader { title: "OpenAI-Compatible Providers"; topPadding: PelSpace.m }
            Repeater {
                model: root.customProviders
                delegate: Rectangle {
                    required property int index
                    required property string name
                    required property string baseURL
                    required property bool isEnabled
                    required property bool sendsKeyInTheClear
                    objectName: "custom-provider-row-" + index
                    width: column.width
                    height: rowColumn.implicitHeight + 2 * PelSpace.xs
                    color: "transparent"
                    MouseArea { anchors.fill: parent; onClicked: root.openEditor(index) }
                    Row {
                        id: rowColumn
                        y: PelSpace.xs
                        width: parent.width
                        spacing: PelSpace.s
                        PelSymbol { width: 24; name: "server.rack"; color: PelColor.chart4; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            width: parent.width - 24 - 8 - remove.width - 3 * PelSpace.s
                            spacing: 2
                            Text { text: name; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                            Text { width: parent.width; text: baseURL; elide: Text.ElideRight; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                            Text {
                                visible: sendsKeyInTheClear
                                text: "Plain http to a server off this network: its key travels unencrypted."
                                font: PelFont.caption; color: PelColor.statusWarning
                            }
                        }
                        Rectangle { width: 8; height: 8; radius: 4; anchors.verticalCenter: parent.verticalCenter; color: isEnabled ? PelColor.statusSuccess : PelColor.textTertiary }
                        PelTextButton {
                            id: remove
                            objectName: "custom-provider-delete-" + index
                            text: "Delete"; textFont: PelFont.caption; textColor: PelColor.statusDanger
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: root.customProviders.remove(index)
                        }
                    }
                }
            }
            PelTextButton { objectName: "custom-provider-add"; text: "Add Custom Provider"; symbol: "plus.circle.fill"; textFont: PelFont.callout; onClicked: root.openEditor(-1) }
            Footer { text: "Add any service that implements the OpenAI Chat Completions API — LM Studio, vLLM, Together AI, Groq, and more." }
        }
    }

    CustomProviderEditorSheet {
        anchors.fill: parent
        visible: root.customEditor !== null
        editor: root.customEditor
        onClosed: root.customEditor = null
    }
    SheetFrame {
        objectName: "provider-info-sheet"
        anchors.fill: parent
        visible: root.infoSheet !== "" && !(root.infoSheet === "shareModels" && root.sharing) && !(root.infoSheet === "ownServer" && root.ownServers)
        cardWidth: root.infoSheet === "shareModels" ? 560 : 520
        cardHeight: 300
        Column {
            anchors.fill: parent
            anchors.margins: PelSpace.l
            spacing: PelSpace.m
            PelEmptyState {
                width: parent.width
                systemImage: "server.rack"
                title: root.infoSheet === "shareModels" ? "Share My Models" : "Your Own Server"
                message: root.infoSheet === "shareModels"
                    ? "Sharing this computer's models with your other devices comes with a later version."
                    : "Finding and pairing your own servers comes with a later version. Ollama works now, under Local Server, and any OpenAI-compatible server as a custom provider."
            }
            PelButton { objectName: "provider-info-done"; anchors.horizontalCenter: parent.horizontalCenter; role: "secondary"; text: "Done"; onClicked: root.infoSheet = "" }
        }
    }
    // Loaded by address: the sharing module is the application's, not the settings'.
    SheetFrame {
        objectName: "share-models-sheet"
        anchors.fill: parent
        visible: root.infoSheet === "shareModels" && root.sharing !== null
        cardWidth: 560
        cardHeight: 640
        Loader {
            id: shareSheet
            anchors.fill: parent
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Sharing/qml/ShareMyModelsView.qml", { sharing: root.sharing })
            Connections {
                target: shareSheet.item
                ignoreUnknownSignals: true
                function onDone() { root.infoSheet = "" }
            }
        }
    }
    SheetFrame {
        objectName: "own-server-sheet"
        anchors.fill: parent
        visible: root.infoSheet === "ownServer" && root.ownServers !== null
        cardWidth: 520
        cardHeight: 560
        Loader {
            id: ownServerSheet
            anchors.fill: parent
            active: root.ownServers !== null
            Component.onCompleted: setSource("qrc:/qt/qml/Pellix/Sharing/qml/YourOwnServerView.qml", { servers: root.ownServers })
            Connections {
                target: ownServerSheet.item
                ignoreUnknownSignals: true
                // The sheet may have added LM Studio to the custom providers.
                function onDone() {
                    root.infoSheet = ""
                    if (root.customProviders) root.customProviders.reload()
                }
            }
        }
    }
}
