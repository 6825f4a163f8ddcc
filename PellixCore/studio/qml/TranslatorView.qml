import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The translator: two language menus with a swap between them, the text, Translate, the failure
// line and the translation. The model's texts are shown as plain text.
Item {
    id: root
    required property QtObject screen
    property bool embedded: true
    objectName: "translator"

    Rectangle { anchors.fill: parent; color: PelColor.surfaceCanvas }

    PelEmptyState {
        objectName: "translator-unavailable"
        anchors.centerIn: parent
        visible: !root.screen.isAvailable
        systemImage: "translate"
        title: qsTr("No On-Device Model")
        message: qsTr("The Translator runs on a chat model on this computer. Download one in Settings → Local Models to use it.")
    }

    ScrollView {
        anchors.fill: parent
        visible: root.screen.isAvailable
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            width: parent.width
            spacing: 16
            anchors.margins: PelSpace.l

            Text {
                visible: !root.embedded
                text: qsTr("Translator")
                textFormat: Text.PlainText
                font: PelFont.title2
                color: PelColor.textPrimary
                Layout.leftMargin: PelSpace.l
                Layout.topMargin: PelSpace.l
            }

            RowLayout {
                spacing: 12
                Layout.leftMargin: PelSpace.l
                Layout.topMargin: root.embedded ? PelSpace.l : 0
                Label { text: qsTr("From"); color: PelColor.textSecondary; font: PelFont.caption }
                ComboBox {
                    objectName: "translator-from"
                    model: root.screen.languageNames
                    currentIndex: root.screen.sourceLanguage
                    onActivated: index => root.screen.sourceLanguage = index
                }
                Button {
                    objectName: "translator-swap"
                    Accessible.name: qsTr("Swap languages")
                    contentItem: PelSymbol { name: "arrow.left.arrow.right"; color: PelColor.textPrimary }
                    onClicked: root.screen.swapLanguages()
                }
                Label { text: qsTr("To"); color: PelColor.textSecondary; font: PelFont.caption }
                ComboBox {
                    objectName: "translator-to"
                    model: root.screen.languageNames
                    currentIndex: root.screen.targetLanguage
                    onActivated: index => root.screen.targetLanguage = index
                }
                Item { Layout.fillWidth: true }
            }

            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Layout.leftMargin: PelSpace.l
                Layout.rightMargin: PelSpace.l
                Text { text: qsTr("Text"); textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(120, input.implicitHeight + 16)
                    radius: 12
                    color: PelColor.surfaceInset
                    TextArea {
                        id: input
                        objectName: "translator-input"
                        anchors.fill: parent
                        anchors.margins: 8
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        Accessible.name: qsTr("Text to translate")
                        background: null
                        text: root.screen.inputText
                        onTextChanged: if (text !== root.screen.inputText) root.screen.inputText = text
                    }
                }
            }

            AbstractButton {
                id: go
                objectName: "translator-translate"
                Layout.fillWidth: true
                Layout.leftMargin: PelSpace.l
                Layout.rightMargin: PelSpace.l
                enabled: root.screen.canTranslate
                implicitHeight: label.implicitHeight + 24
                onClicked: root.screen.translate()
                background: Rectangle {
                    radius: 12
                    color: go.enabled ? PelColor.accentFill : Qt.rgba(PelColor.textPrimary.r, PelColor.textPrimary.g,
                                                                      PelColor.textPrimary.b, 0.08)
                }
                contentItem: Item {
                    RowLayout {
                        id: label
                        anchors.centerIn: parent
                        BusyIndicator {
                            objectName: "translator-progress"
                            visible: root.screen.isTranslating
                            running: visible
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        PelSymbol {
                            visible: !root.screen.isTranslating
                            name: "translate"
                            color: go.enabled ? "white" : PelColor.textSecondary
                        }
                        Text {
                            objectName: "translator-translate-title"
                            text: root.screen.isTranslating ? qsTr("Translating…") : qsTr("Translate")
                            textFormat: Text.PlainText
                            font.weight: Font.DemiBold
                            color: go.enabled ? "white" : PelColor.textSecondary
                        }
                    }
                }
            }

            Text {
                objectName: "translator-error"
                visible: root.screen.errorMessage !== ""
                text: root.screen.errorMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.caption
                color: PelColor.statusDanger
                Layout.fillWidth: true
                Layout.leftMargin: PelSpace.l
                Layout.rightMargin: PelSpace.l
            }

            ColumnLayout {
                objectName: "translator-result"
                visible: root.screen.translatedText !== ""
                spacing: 8
                Layout.fillWidth: true
                Layout.leftMargin: PelSpace.l
                Layout.rightMargin: PelSpace.l
                Layout.bottomMargin: PelSpace.l
                Text {
                    objectName: "translator-result-caption"
                    text: root.screen.targetName
                    textFormat: Text.PlainText
                    font: PelFont.caption
                    color: PelColor.textSecondary
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: result.implicitHeight + 24
                    radius: 12
                    color: Qt.rgba(PelColor.accentFill.r, PelColor.accentFill.g, PelColor.accentFill.b, 0.08)
                    TextEdit {
                        id: result
                        objectName: "translator-result-text"
                        anchors.fill: parent
                        anchors.margins: 12
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        text: root.screen.translatedText
                        font: PelFont.body
                        color: PelColor.textPrimary
                    }
                }
            }
        }
    }
}
