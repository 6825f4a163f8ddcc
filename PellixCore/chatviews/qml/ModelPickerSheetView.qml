import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews

// The model picker: the viewed provider's models, then the providers by group, one search field.
Rectangle {
    id: root
    required property ModelPickerSheet sheet
    objectName: "model-picker-sheet"
    color: PelColor.surfaceCanvas
    implicitWidth: 460
    implicitHeight: 640
    Component.onCompleted: root.sheet.checkApple()

    component SectionTitle: Text {
        font.family: PelFont.footnote.family
        font.pointSize: PelFont.footnote.pointSize
        font.weight: Font.DemiBold
        color: PelColor.textSecondary
        textFormat: Text.PlainText
        topPadding: 12
        bottomPadding: 4
    }
    component Secondary: Text {
        font: PelFont.footnote
        color: PelColor.textSecondary
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        Layout.fillWidth: true
    }
    component Check: PelSymbol { name: "checkmark"; color: PelColor.accentFill }
    component ModelRow: AbstractButton {
        id: modelRow
        required property string id
        required property string label
        required property bool selected
        objectName: "model-row-" + label
        Layout.fillWidth: true
        implicitHeight: Math.max(28, rowText.implicitHeight + 12)
        Accessible.role: Accessible.ListItem
        Accessible.name: label
        Accessible.selected: selected
        onClicked: root.sheet.selectModel(id)
        RowLayout {
            anchors.fill: parent
            Text {
                id: rowText
                Layout.fillWidth: true
                text: modelRow.label
                elide: Text.ElideMiddle
                maximumLineCount: 2
                font: PelFont.body
                color: PelColor.textPrimary
                textFormat: Text.PlainText
            }
            Check { visible: modelRow.selected }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: qsTr("Model")
                font.family: PelFont.headline.family
                font.pointSize: PelFont.headline.pointSize
                font.weight: Font.DemiBold
                color: PelColor.textPrimary
                Layout.fillWidth: true
            }
            PelButton {
                objectName: "model-picker-done"
                role: "secondary"
                text: qsTr("Done")
                onClicked: root.sheet.close()
            }
        }
        TextField {
            background: PelFieldBackground {}
            objectName: "model-picker-search"
            palette.base: PelColor.surfaceContent
            palette.text: PelColor.textPrimary
            palette.button: PelColor.surfaceInset
            palette.buttonText: PelColor.textPrimary
            palette.window: PelColor.surfaceContent
            palette.windowText: PelColor.textPrimary
            palette.highlight: PelColor.accentFill
            palette.mid: PelColor.borderInput
            palette.dark: PelColor.borderInput
            palette.light: PelColor.surfaceContent
            Layout.fillWidth: true
            placeholderText: qsTr("Search models and providers")
            placeholderTextColor: PelColor.textSecondary
            text: root.sheet.query
            onTextEdited: root.sheet.query = text
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: list.implicitHeight
            clip: true
            ColumnLayout {
                id: list
                width: parent.width
                spacing: 2

                SectionTitle { text: root.sheet.modelsHeader }
                ColumnLayout {
                    visible: root.sheet.content === "apple"
                    spacing: 8
                    Layout.fillWidth: true
                    Text { text: qsTr("This model is not available on this computer"); font: PelFont.body; color: PelColor.textPrimary }
                    Secondary { objectName: "apple-unavailable-reason"; text: root.sheet.appleReason }
                    RowLayout {
                        spacing: 8
                        PelButton {
                            objectName: "apple-open-settings"
                            visible: root.sheet.showsOpenSettings
                            role: "secondary"
                            text: qsTr("Open Settings")
                        }
                        PelButton {
                            objectName: "apple-check-again"
                            visible: root.sheet.showsCheckAgain
                            role: "secondary"
                            text: qsTr("Check again")
                            onClicked: root.sheet.checkApple()
                        }
                    }
                }
                RowLayout {
                    visible: root.sheet.content === "loading"
                    spacing: 8
                    BusyIndicator { implicitWidth: 16; implicitHeight: 16; running: visible }
                    Text { text: qsTr("Loading models…"); color: PelColor.textSecondary; font: PelFont.body }
                }
                ColumnLayout {
                    visible: root.sheet.content === "empty"
                    spacing: 8
                    Layout.fillWidth: true
                    Text { text: qsTr("No models loaded"); font: PelFont.body; color: PelColor.textPrimary }
                    Secondary { text: qsTr("Check the connection or the API key in Settings, then try again.") }
                    PelButton { role: "secondary"; text: qsTr("Refresh"); onClicked: root.sheet.refresh() }
                }
                Text {
                    visible: root.sheet.content === "noMatch"
                    text: root.sheet.noMatchText
                    color: PelColor.textSecondary
                    font: PelFont.body
                    textFormat: Text.PlainText
                }
                ColumnLayout {
                    objectName: "local-empty"
                    visible: root.sheet.content === "local" && root.sheet.localEmpty
                    spacing: 4
                    Layout.fillWidth: true
                    Text { text: qsTr("No on-device model downloaded"); font: PelFont.body; color: PelColor.textPrimary }
                    Secondary { text: qsTr("Download one below. It runs on this device, and nothing you type leaves it.") }
                }
                Repeater {
                    model: root.sheet.content === "models" || root.sheet.content === "local" ? root.sheet.modelRows : null
                    delegate: ModelRow {}
                }
                PelButton {
                    objectName: "local-show-catalog"
                    visible: root.sheet.content === "local" && !root.sheet.showsCatalogRows
                    role: "secondary"
                    text: root.sheet.catalogButtonTitle
                    onClicked: root.sheet.openCatalog()
                }
                Repeater {
                    model: root.sheet.catalogRows
                    delegate: RowLayout {
                        id: catalogRow
                        required property string id
                        required property string name
                        required property string status
                        required property string control
                        required property real progress
                        required property string accessibleLabel
                        objectName: "local-row-" + id
                        Layout.fillWidth: true
                        Layout.minimumHeight: 28
                        spacing: 8
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            Text { Layout.fillWidth: true; text: catalogRow.name; font: PelFont.body; color: PelColor.textPrimary; maximumLineCount: 2; textFormat: Text.PlainText }
                            Secondary { text: catalogRow.status }
                        }
                        ProgressBar {
                            visible: catalogRow.control === "progress"
                            implicitWidth: 48
                            value: catalogRow.progress
                            palette.dark: PelColor.accentFill
                            background: Rectangle { implicitWidth: 48; implicitHeight: 6; radius: 3; color: PelColor.borderInput }
                            Accessible.name: catalogRow.accessibleLabel
                        }
                        PelButton {
                            objectName: "local-download-" + catalogRow.id
                            visible: catalogRow.control === "Download" || catalogRow.control === "Retry"
                            role: "secondary"
                            text: catalogRow.control
                            Accessible.name: catalogRow.accessibleLabel
                            onClicked: root.sheet.download(catalogRow.id)
                        }
                    }
                }

                Repeater {
                    model: root.sheet.providerRows
                    delegate: ColumnLayout {
                        id: providerRow
                        required property string id
                        required property string name
                        required property string symbol
                        required property string section
                        required property string subtitle
                        required property bool ready
                        required property bool selected
                        required property bool sectionStart
                        Layout.fillWidth: true
                        spacing: 0
                        SectionTitle {
                            visible: providerRow.sectionStart
                            text: providerRow.section
                        }
                        AbstractButton {
                            objectName: "provider-row-" + providerRow.id
                            Layout.fillWidth: true
                            implicitHeight: Math.max(28, providerContent.implicitHeight + 8)
                            Accessible.role: Accessible.ListItem
                            Accessible.name: providerRow.name
                            Accessible.selected: providerRow.selected
                            onClicked: root.sheet.selectProvider(providerRow.id)
                            RowLayout {
                                id: providerContent
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 12
                                PelIconTile { systemImage: providerRow.symbol; tint: PelColor.accentFill }
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    Text {
                                        Layout.fillWidth: true
                                        text: providerRow.name
                                        font: PelFont.body
                                        color: providerRow.ready ? PelColor.textPrimary : PelColor.textSecondary
                                        textFormat: Text.PlainText
                                    }
                                    Secondary { visible: providerRow.subtitle.length > 0; text: providerRow.subtitle }
                                }
                                Check { visible: providerRow.selected }
                            }
                        }
                    }
                }
            }
        }
    }
}
