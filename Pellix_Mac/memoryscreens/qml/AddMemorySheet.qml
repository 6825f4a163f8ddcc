import QtQuick
import QtQuick.Controls
import Pel
import Pellix.Settings

// Writes one memory by hand; Save hands it to memory, Cancel writes nothing.
SheetFrame {
    id: root
    property QtObject sheet
    signal closed()
    objectName: "add-memory-sheet"
    cardWidth: 500; cardHeight: 520
    Connections { target: root.sheet; function onDismissed() { root.closed() } }
    Flickable {
        anchors.fill: parent
        anchors.bottomMargin: bar.height
        contentHeight: form.implicitHeight + 2 * PelSpace.l
        clip: true
        Column {
            id: form
            x: PelSpace.l; y: PelSpace.l
            width: parent.width - 2 * PelSpace.l
            spacing: PelSpace.s
            Text { text: "Add Memory"; font: PelFont.title3; color: PelColor.textPrimary; textFormat: Text.PlainText }

            PelSectionHeader { title: "Memory Content" }
            Rectangle {
                width: parent.width; height: Math.max(120, editor.implicitHeight + 12)
                radius: 6; color: PelColor.surfaceContent
                border.width: 1; border.color: PelColor.borderHairline
                clip: true
                TextArea {
                    PelWheelRelay {}
                    id: editor
                    objectName: "add-memory-content"
                    anchors.fill: parent; anchors.margins: 6
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    background: null
                    padding: 0; leftPadding: 4; topPadding: 8
                    text: root.sheet ? root.sheet.content : ""
                    onTextChanged: if (root.sheet && text !== root.sheet.content) root.sheet.content = text
                }
                Text {
                    objectName: "add-memory-placeholder"
                    visible: root.sheet && root.sheet.showsPlaceholder
                    x: 6 + 4; y: 6 + 8
                    text: "What would you like to remember?\ne.g. 'My project uses Swift 6 strict concurrency'"
                    textFormat: Text.PlainText
                    font: PelFont.body; color: PelColor.textTertiary
                    enabled: false
                }
            }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                text: "This memory will be embedded and stored for semantic search. Your AI will recall it naturally in relevant conversations without mentioning memory access."
                font: PelFont.caption; color: PelColor.textSecondary
            }

            PelSectionHeader { title: "Category"; topPadding: PelSpace.s }
            Repeater {
                model: root.sheet ? root.sheet.categories : []
                delegate: AbstractButton {
                    id: row
                    required property var modelData
                    readonly property bool selected: root.sheet && root.sheet.category === modelData.value
                    objectName: "add-memory-category-" + modelData.value
                    width: form.width; height: 36
                    Accessible.name: modelData.label
                    Accessible.checked: selected
                    onClicked: root.sheet.category = modelData.value
                    contentItem: Row {
                        spacing: PelSpace.s
                        Rectangle {
                            width: 28; height: 28; radius: 6
                            anchors.verticalCenter: parent.verticalCenter
                            color: row.selected ? PelColor.chart4 : Qt.rgba(PelColor.chart4.r, PelColor.chart4.g, PelColor.chart4.b, 0.1)
                            PelSymbol {
                                anchors.centerIn: parent
                                name: row.modelData.symbol
                                color: row.selected ? "white" : PelColor.chart4
                            }
                        }
                        Text {
                            width: form.width - 28 - 2 * PelSpace.s - 20
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData.label; textFormat: Text.PlainText
                            font: PelFont.body; color: PelColor.textPrimary
                        }
                        PelSymbol {
                            objectName: "add-memory-checkmark"
                            visible: row.selected
                            anchors.verticalCenter: parent.verticalCenter
                            name: "checkmark"; weight: "bold"; color: PelColor.chart4
                        }
                    }
                }
            }

            PelSectionHeader { title: "Options"; topPadding: PelSpace.s }
            TextField {
                background: PelFieldBackground {}
                objectName: "add-memory-tags"; width: parent.width
                placeholderText: "e.g. swift, project-x, api-keys"
                Accessible.name: "Tags"
                text: root.sheet ? root.sheet.tagsText : ""
                onTextEdited: root.sheet.tagsText = text
            }
            PelSwitch {
                objectName: "add-memory-pin"
                text: "Pin this memory"
                checked: root.sheet ? root.sheet.isPinned : true
                onToggled: root.sheet.isPinned = checked
            }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                text: "Pinned memories never decay and are always prioritized in search results. Tags help organize and filter memories (comma-separated). Duplicate content is automatically detected and merged."
                font: PelFont.caption; color: PelColor.textSecondary
            }
        }
    }
    Rectangle {
        id: bar
        anchors.bottom: parent.bottom
        width: parent.width; height: 56
        color: PelColor.surfaceContent
        Row {
            anchors.right: parent.right; anchors.rightMargin: PelSpace.l; anchors.verticalCenter: parent.verticalCenter
            spacing: PelSpace.s
            PelButton { objectName: "add-memory-cancel"; role: "secondary"; text: "Cancel"; onClicked: root.sheet.cancel() }
            Item {
                width: Math.max(saveButton.implicitWidth, 24); height: saveButton.implicitHeight
                PelButton {
                    id: saveButton
                    objectName: "add-memory-save"
                    visible: !(root.sheet && root.sheet.isSaving)
                    text: "Save"
                    enabled: root.sheet && root.sheet.canSave
                    onClicked: root.sheet.save()
                }
                BusyIndicator {
                    objectName: "add-memory-saving"
                    anchors.centerIn: parent
                    running: root.sheet && root.sheet.isSaving; visible: running
                    width: 24; height: 24
                }
            }
        }
    }

    // The failed save: its reason, and the fields kept for another try.
    Rectangle {
        objectName: "add-memory-alert"
        anchors.fill: parent
        visible: root.sheet && root.sheet.showingError
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(340, parent.width - 2 * PelSpace.l)
            height: alertColumn.implicitHeight + 2 * PelSpace.l
            radius: PelRadius.l; color: PelColor.surfaceElevated
            Column {
                id: alertColumn
                x: PelSpace.l; y: PelSpace.l
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s
                Text { text: "Couldn't Save Memory"; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                Text {
                    objectName: "add-memory-alert-message"
                    width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                    text: root.sheet ? root.sheet.alertMessage : ""
                    font: PelFont.callout; color: PelColor.textPrimary
                }
                PelButton { objectName: "add-memory-alert-ok"; anchors.right: parent.right; text: "OK"; onClicked: root.sheet.dismissAlert() }
            }
        }
    }
}
