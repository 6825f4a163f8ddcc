import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.SharedViews

// Creates or edits an agent; Save writes, Cancel writes nothing.
Rectangle {
    id: root
    property QtObject editor
    // The character picker while it is presented over the sheet.
    property QtObject picker
    // Where open() gets its view model.
    property QtObject screens
    signal closed()
    // An empty id: a new agent.
    function open(agentId) { editor = screens.makeEditor(agentId) }
    objectName: "agent-editor-sheet"
    color: Qt.rgba(0, 0, 0, 0.35)
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }
    Connections { target: root.editor; function onDismissed() { root.closed() } }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.max(Math.min(560, root.width - 2 * PelSpace.l), Math.min(500, root.width))
        height: Math.max(Math.min(640, root.height - 2 * PelSpace.l), Math.min(420, root.height))
        radius: PelRadius.l
        color: PelColor.surfaceCanvas
        clip: true

        PelSheetHeader { id: header; title: root.editor ? root.editor.title : "" }
        Flickable {
            anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: bar.top }
            contentHeight: form.implicitHeight + 2 * PelSpace.l
            clip: true
            Column {
                id: form
                x: PelSpace.l; y: PelSpace.s
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s

                PelSectionHeader { title: "Identity" }
                TextField {
                    background: PelFieldBackground {}
                    objectName: "agent-editor-name"; width: parent.width; placeholderText: "e.g. Code Reviewer"
                    text: root.editor ? root.editor.name : ""; onTextEdited: root.editor.name = text
                }

                PelSectionHeader { title: "Role & Instructions"; topPadding: PelSpace.s }
                ScrollView {
                    width: parent.width; height: 120
                    TextArea {
                        PelWheelRelay {}
                        objectName: "agent-editor-prompt"
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        text: root.editor ? root.editor.systemPrompt : ""
                        onTextChanged: if (root.editor && text !== root.editor.systemPrompt) root.editor.systemPrompt = text
                    }
                }

                PelSectionHeader { title: "Provider & Model"; topPadding: PelSpace.s }
                ComboBox {
                    id: providerBox
                    objectName: "agent-editor-provider"
                    width: parent.width
                    model: root.editor ? root.editor.providers : []
                    textRole: "name"; valueRole: "id"
                    currentIndex: root.editor ? indexOfValue(root.editor.providerId) : -1
                    // A stored id that is no entry stays until another is picked.
                    displayText: currentIndex < 0 && root.editor ? root.editor.providerDisplayName : currentText
                    onActivated: root.editor.providerId = currentValue
                    delegate: ItemDelegate {
                        required property var modelData
                        width: providerBox.width
                        contentItem: Text {
                            text: (modelData.custom ? "Custom · " : "") + modelData.name
                            textFormat: Text.PlainText; color: PelColor.textPrimary; font: AppFont.body
                        }
                    }
                }
                RowLayout {
                    visible: root.editor && root.editor.modelArea === "loading"
                    width: parent.width
                    Text { text: "Loading models..."; font: AppFont.callout; color: PelColor.textSecondary }
                    Item { Layout.fillWidth: true }
                    BusyIndicator { running: parent.visible; implicitWidth: 20; implicitHeight: 20 }
                }
                Column {
                    visible: root.editor && root.editor.modelArea === "manual"
                    width: parent.width
                    spacing: PelSpace.xs
                    TextField {
                        background: PelFieldBackground {}
                        objectName: "agent-editor-model-id"; width: parent.width
                        PelPlaceholderText { text: "e.g. " + (root.editor ? root.editor.defaultModel : "") }
                        text: root.editor ? root.editor.customModelText : ""; onTextEdited: root.editor.customModelText = text
                    }
                    PelButton {
                        visible: root.editor && root.editor.availableModels.length > 0
                        role: "secondary"; text: "Choose from available models"
                        onClicked: root.editor.chooseFromAvailableModels()
                    }
                    PelButton {
                        objectName: "agent-editor-fetch"; role: "secondary"; text: "Fetch Available Models"
                        onClicked: root.editor.fetchAvailableModels()
                    }
                }
                Column {
                    visible: root.editor && root.editor.modelArea === "picker"
                    width: parent.width
                    spacing: PelSpace.xs
                    ComboBox {
                        id: modelBox
                        objectName: "agent-editor-model"
                        width: parent.width
                        model: root.editor ? root.editor.availableModels : []
                        currentIndex: root.editor ? find(root.editor.model) : -1
                        onActivated: root.editor.model = currentText
                        delegate: ItemDelegate {
                            required property string modelData
                            width: modelBox.width
                            contentItem: Text { text: modelData; textFormat: Text.PlainText; color: PelColor.textPrimary; font: AppFont.body }
                        }
                    }
                    PelButton { role: "secondary"; text: "Enter model ID manually"; onClicked: root.editor.enterModelManually() }
                }

                PelSectionHeader { title: "MCP Tools & Integrations"; topPadding: PelSpace.s }
                Repeater {
                    model: root.editor ? root.editor.mcpServers : []
                    delegate: PelSwitch {
                        required property var modelData
                        objectName: "agent-editor-server-" + modelData.id
                        text: modelData.name
                        font: AppFont.body
                        checked: modelData.enabled
                        onToggled: root.editor.setServerEnabled(modelData.id, checked)
                    }
                }
                Text {
                    visible: root.editor && root.editor.mcpServers.length === 0
                    text: "No MCP Servers Configured"; color: PelColor.textSecondary; font: AppFont.body
                }
                Text {
                    width: parent.width; wrapMode: Text.WordWrap
                    text: "Select which tools this agent is allowed to autonomously call during conversation."
                    font: AppFont.caption; color: PelColor.textSecondary
                }

                PelSectionHeader { title: "Avatar"; topPadding: PelSpace.s }
                Grid {
                    columns: 8; rowSpacing: 12
                    columnSpacing: (parent.width - 8 * 36) / 7
                    width: parent.width
                    Repeater {
                        model: root.editor ? root.editor.avatarOptions : []
                        delegate: Rectangle {
                            required property string modelData
                            readonly property bool chosen: root.editor && root.editor.selectedAvatar === modelData
                            width: 36; height: 36; radius: 8
                            color: chosen ? Qt.alpha(PelColor.accentFill, 0.15) : "transparent"
                            border.width: chosen ? 2 : 0; border.color: PelColor.accentFill
                            PelSymbol { anchors.centerIn: parent; name: modelData; pointSize: 20; color: PelColor.textPrimary }
                            MouseArea { anchors.fill: parent; onClicked: root.editor.selectedAvatar = modelData }
                        }
                    }
                }

                // This build shows a character as its portrait: nothing here promises a 3D view.
                PelSectionHeader { objectName: "agent-editor-character-header"; title: "Companion Character"; topPadding: PelSpace.s }
                AbstractButton {
                    objectName: "agent-editor-character"
                    width: parent.width
                    implicitHeight: characterRow.implicitHeight
                    Accessible.name: root.editor ? root.editor.characterName : ""
                    onClicked: root.picker = root.editor.makeCharacterPicker()
                    contentItem: RowLayout {
                        id: characterRow
                        spacing: 12
                        AgentAvatarView {
                            size: 40
                            avatarSystemImage: root.editor ? root.editor.selectedAvatar : ""
                            themeColorHex: root.editor ? root.editor.selectedColorHex : ""
                            characterId: root.editor ? root.editor.selectedCharacterId : ""
                        }
                        ColumnLayout {
                            spacing: 2
                            Text {
                                objectName: "agent-editor-character-name"
                                text: root.editor ? root.editor.characterName : ""
                                textFormat: Text.PlainText; font: AppFont.body; color: PelColor.textPrimary
                            }
                            Text {
                                objectName: "agent-editor-character-hint"
                                text: "Choose a companion character"
                                textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary
                            }
                        }
                        Item { Layout.fillWidth: true }
                    }
                    background: null
                }
                Text {
                    width: parent.width; wrapMode: Text.WordWrap
                    text: "Optional — when assigned, this replaces the symbol avatar above wherever this agent's picture appears."
                    textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary
                }

                PelSectionHeader { title: "Theme Color"; topPadding: PelSpace.s }
                Grid {
                    columns: 8; rowSpacing: 10
                    columnSpacing: (parent.width - 8 * 28) / 7
                    width: parent.width
                    Repeater {
                        model: root.editor ? root.editor.colorOptions : []
                        delegate: Rectangle {
                            required property string modelData
                            width: 28; height: 28; radius: 14
                            gradient: Gradient {
                                GradientStop { position: 0; color: Qt.lighter(modelData, 1.15) }
                                GradientStop { position: 1; color: modelData }
                            }
                            border.width: root.editor && root.editor.selectedColorHex === modelData ? 3 : 0
                            border.color: PelColor.textPrimary
                            MouseArea { anchors.fill: parent; onClicked: root.editor.selectedColorHex = modelData }
                        }
                    }
                }

                PelSectionHeader { title: "Preview"; topPadding: PelSpace.s }
                RowLayout {
                    spacing: 12
                    AgentAvatarView {
                        size: 50
                        avatarSystemImage: root.editor ? root.editor.selectedAvatar : ""
                        themeColorHex: root.editor ? root.editor.selectedColorHex : ""
                        characterId: root.editor ? root.editor.selectedCharacterId : ""
                    }
                    ColumnLayout {
                        spacing: 2
                        Text { objectName: "agent-editor-preview-name"; text: root.editor ? root.editor.previewName : ""; font: AppFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        Text { text: root.editor ? root.editor.providerDisplayName + " • " + root.editor.model : ""; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                    }
                }
                Text {
                    objectName: "agent-editor-error"
                    visible: text !== ""; width: parent.width; wrapMode: Text.WordWrap
                    text: root.editor ? root.editor.errorText : ""
                    font: AppFont.callout; color: PelColor.statusDanger; textFormat: Text.PlainText
                }
            }
        }
        RowLayout {
            id: bar
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: PelSpace.l }
            Item { Layout.fillWidth: true }
            PelButton { objectName: "agent-editor-cancel"; role: "secondary"; text: "Cancel"; onClicked: root.editor.cancel() }
            PelButton {
                objectName: "agent-editor-save"; role: "primary"; text: "Save"
                enabled: root.editor && root.editor.canSave
                onClicked: root.editor.save()
            }
        }
    }
    Rectangle {
        objectName: "agent-editor-character-picker"
        visible: root.picker !== null
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }
        Loader {
            active: root.picker !== null
            anchors.centerIn: parent
            width: card.width
            height: card.height
            sourceComponent: Component {
                CharacterPickerView { model: root.picker; radius: PelRadius.l; clip: true }
            }
        }
        Connections { target: root.picker; function onDismissed() { root.picker = null } }
    }
}
