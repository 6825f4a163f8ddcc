import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The message field and the send button on the glass panel.
Item {
    id: root
    required property var screen
    objectName: "composer"
    implicitHeight: panel.y + panel.implicitHeight + 8

    // The pending attachments, one chip each with its remove button.
    Row {
        id: strip
        objectName: "attachment-strip"
        visible: root.screen.attachmentCount > 0
        x: 16; y: 8
        height: visible ? 60 : 0
        spacing: 12
        Repeater {
            model: root.screen.attachmentCount
            Rectangle {
                required property int index
                objectName: "attachment-chip"
                width: 60; height: 60
                radius: 8
                color: Qt.alpha("grey", 0.3)
                PelSymbol { anchors.centerIn: parent; name: "doc.fill"; color: PelColor.textTertiary }
                PelIconButton {
                    objectName: "attachment-remove"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: -4
                    systemImage: "xmark.circle.fill"
                    label: "Remove attachment"
                    onClicked: root.screen.removeAttachment(index)
                }
            }
        }
    }

    // The file dialog, the attach menu and the alerts are loaded from their files when first wanted.
    function browse(imagesOnly) {
        openPanel.make()
        openPanel.item.imagesOnly = imagesOnly
        openPanel.item.open()
    }
    FirstUseLoader {
        id: openPanel
        objectName: "attachment-dialog-loader"
        file: "AttachmentFileDialog.qml"
    }
    Connections {
        target: openPanel.item
        function onAccepted() { root.screen.importAttachmentURLs(openPanel.item.selectedFiles) }
    }
    FirstUseLoader {
        objectName: "composer-alerts-loader"
        anchors.fill: parent
        wanted: root.screen.fileImportErrorMessage.length > 0 || (sendBox.dictation !== null && sendBox.dictation.showAlert)
        file: "ComposerAlerts.qml"
        initial: ({ screen: root.screen, sendBox: sendBox })
    }

    Rectangle {
        id: panel
        x: 12; y: strip.visible ? strip.y + strip.height + 8 : 8
        width: root.width - 24
        implicitHeight: row.implicitHeight + 20
        radius: 28
        color: PelColor.surfaceElevated
        border.width: 1
        border.color: PelColor.borderHairline
        // One line while the field keeps at least 220 beside the buttons; otherwise the field
        // on its own line above them.
        GridLayout {
            id: row
            objectName: "composer-panel"
            readonly property bool wide: width >= attach.implicitWidth + 220 + sendBox.implicitWidth + 2 * columnSpacing
            x: 10; y: 10
            width: parent.width - 20
            columns: 3
            columnSpacing: 8
            rowSpacing: 4
            Row {
                id: attach
                Layout.row: row.wide ? 0 : 1
                Layout.column: 0
                spacing: 4
                PelIconButton {
                    id: attachButton
                    objectName: "attach-button"
                    systemImage: "plus"
                    label: "Attach"
                    onClicked: {
                        attachMenu.make()
                        attachMenu.item.popup()
                    }
                    FirstUseLoader {
                        id: attachMenu
                        objectName: "attach-menu-loader"
                        file: "AttachMenu.qml"
                        initial: ({ parent: attachButton })
                    }
                    Connections {
                        target: attachMenu.item
                        function onBrowse(imagesOnly) { root.browse(imagesOnly) }
                    }
                }
                PelIconButton {
                    objectName: "generate-image-button"
                    visible: root.screen.canGenerateImages
                    systemImage: "sparkles.rectangle.stack"
                    label: "Generate Image"
                    onClicked: root.screen.openImageGenerator()
                    ToolTip.visible: hovered
                    ToolTip.text: label
                    contentItem: PelSymbol { name: "sparkles.rectangle.stack"; pointSize: 17; weight: "semibold"; color: PelColor.accentFill }
                }
            }
            Rectangle {
                objectName: "message-field-box"
                Layout.row: 0
                Layout.column: row.wide ? 1 : 0
                Layout.columnSpan: row.wide ? 1 : 3
                Layout.fillWidth: true
                Layout.minimumWidth: row.wide ? 220 : 0
                implicitHeight: field.implicitHeight
                radius: 14
                color: PelColor.surfaceInset
                border.width: 1
                border.color: PelColor.borderHairline
                TextArea {
                    id: field
                    objectName: "message-field"
                    Accessible.name: placeholderText
                    anchors.fill: parent
                    padding: 8
                    placeholderText: "Message"
                    // The style's own placeholder grey is made for a light field.
                    placeholderTextColor: PelColor.textTertiary
                    wrapMode: TextArea.Wrap
                    background: null
                    font: PelFont.body
                    color: PelColor.textPrimary
                    // Both ways without a binding, so neither side's write cuts the other off.
                    Component.onCompleted: text = root.screen.inputText
                    onTextChanged: if (text !== root.screen.inputText) root.screen.inputText = text
                    Connections {
                        target: root.screen
                        function onInputTextChanged() { if (field.text !== root.screen.inputText) field.text = root.screen.inputText }
                    }
                    Connections {
                        target: root.screen.toolbar
                        // One edit, so Ctrl+Z brings the draft back.
                        function onPromptChosen(content) { root.screen.toolbar.replaceAllAsOneEdit(field.textDocument, content) }
                    }
                    Keys.onReturnPressed: (event) => {
                        if (event.modifiers & Qt.ShiftModifier) { event.accepted = false; return }
                        root.screen.submit()
                    }
                }
            }
            Item {
                visible: !row.wide
                Layout.row: 1
                Layout.column: 1
                Layout.fillWidth: true
            }
            Item {
                id: sendBox
                readonly property var dictation: root.screen.dictation
                Layout.row: row.wide ? 0 : 1
                Layout.column: 2
                implicitWidth: dictation ? 64 : 28
                implicitHeight: 28
                PelIconButton {
                    id: dictate
                    objectName: "voice-input-button"
                    visible: sendBox.dictation !== null
                    width: 28; height: 28
                    systemImage: sendBox.dictation ? sendBox.dictation.symbol : "mic.fill"
                    label: sendBox.dictation ? sendBox.dictation.label : ""
                    onClicked: sendBox.dictation.toggleRecording()
                }
                Item {
                    x: sendBox.dictation ? 36 : 0
                    width: 28; height: 28
                    BusyIndicator {
                        anchors.fill: parent
                        visible: root.screen.sendShowsProgress
                        running: visible
                    }
                    PelIconButton {
                        id: send
                        objectName: "send-button"
                        anchors.fill: parent
                        visible: !root.screen.sendShowsProgress
                        systemImage: root.screen.sendSymbol
                        label: root.screen.sendHelp
                        enabled: root.screen.sendEnabled
                        onClicked: root.screen.sendOrStop()
                    }
                }
                Component.onDestruction: if (sendBox.dictation) sendBox.dictation.disappeared()
            }
        }
    }
    Shortcut {
        sequence: "Ctrl+Return"
        onActivated: if (root.screen.sendEnabled) root.screen.sendOrStop()
    }
}
