import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Settings

// The saved prompts, filtered by category chip and search text; a click uses one.
SheetFrame {
    id: root
    property QtObject library
    objectName: "prompt-library-sheet"
    cardWidth: 560; cardHeight: 640

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            spacing: PelSpace.s
            Text { text: "Prompt Library"; font: PelFont.title3; color: PelColor.textPrimary; textFormat: Text.PlainText }
            Item { Layout.fillWidth: true }
            TextField {
                background: PelFieldBackground {}
                objectName: "prompt-search"
                // Narrows before the sheet's buttons are pushed out of the card.
                Layout.fillWidth: true
                Layout.minimumWidth: 80
                Layout.maximumWidth: 220
                placeholderText: "Search prompts..."
                text: root.library ? root.library.searchText : ""
                onTextChanged: if (root.library && text !== root.library.searchText) root.library.searchText = text
            }
            ToolButton {
                objectName: "prompt-add"
                Accessible.name: "New Prompt"
                contentItem: PelSymbol { name: "plus"; color: PelColor.textPrimary }
                onClicked: root.library.addPrompt()
            }
            Button { objectName: "prompt-library-close"; text: "Close"; onClicked: root.library.close() }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.preferredHeight: chips.implicitHeight + 2 * PelSpace.m
            contentWidth: chips.implicitWidth + 2 * PelSpace.m
            clip: true
            flickableDirection: Flickable.HorizontalFlick
            Row {
                id: chips
                x: PelSpace.m; y: PelSpace.m
                spacing: 8
                Repeater {
                    model: root.library ? [""].concat(root.library.categories) : []
                    delegate: AbstractButton {
                        id: chip
                        required property string modelData
                        readonly property bool isAll: modelData === ""
                        readonly property bool selected: isAll ? root.library.allSelected
                                                               : (!root.library.allSelected && root.library.selectedCategory === modelData)
                        objectName: "prompt-chip-" + (isAll ? "All" : modelData)
                        Accessible.name: isAll ? "All" : modelData
                        Accessible.checked: selected
                        leftPadding: 16; rightPadding: 16; topPadding: 8; bottomPadding: 8
                        onClicked: isAll ? root.library.selectAll() : root.library.selectCategory(modelData)
                        background: Rectangle {
                            radius: height / 2
                            color: chip.selected ? PelColor.accentFill
                                                 : Qt.rgba(PelColor.textSecondary.r, PelColor.textSecondary.g, PelColor.textSecondary.b, 0.15)
                        }
                        contentItem: Text {
                            text: chip.isAll ? "All" : chip.modelData
                            textFormat: Text.PlainText
                            font.family: PelFont.callout.family; font.pixelSize: PelFont.callout.pixelSize; font.weight: Font.Medium
                            color: chip.selected ? "white" : PelColor.textPrimary
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "prompt-list"
                anchors.fill: parent
                visible: root.library && root.library.emptyState === ""
                clip: true
                model: root.library ? root.library.prompts : null
                delegate: ItemDelegate {
                    id: row
                    required property string promptId
                    required property string title
                    required property string content
                    required property string category
                    required property var tags
                    objectName: "prompt-row-" + promptId
                    width: list.width
                    topPadding: 4 + PelSpace.s; bottomPadding: 4 + PelSpace.s
                    leftPadding: PelSpace.m; rightPadding: PelSpace.m
                    onClicked: root.library.use(promptId)
                    TapHandler { acceptedButtons: Qt.RightButton; onTapped: menu.popup() }
                    Menu {
                        id: menu
                        MenuItem { text: "Edit"; onTriggered: root.library.edit(row.promptId) }
                        MenuItem { text: "Delete"; onTriggered: root.library.askDelete(row.promptId) }
                    }
                    contentItem: ColumnLayout {
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                text: row.title; textFormat: Text.PlainText; elide: Text.ElideRight
                                font: PelFont.headline; color: PelColor.textPrimary
                            }
                            Rectangle {
                                implicitWidth: badge.implicitWidth + 12; implicitHeight: badge.implicitHeight + 4
                                radius: height / 2
                                color: Qt.rgba(PelColor.textSecondary.r, PelColor.textSecondary.g, PelColor.textSecondary.b, 0.15)
                                Text { id: badge; anchors.centerIn: parent; text: row.category; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.content; textFormat: Text.PlainText
                            wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                            font: PelFont.callout; color: PelColor.textSecondary
                        }
                        Row {
                            visible: row.tags.length > 0
                            spacing: PelSpace.s
                            Repeater {
                                model: row.tags
                                Text { required property string modelData; text: "#" + modelData; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.accentFill }
                            }
                        }
                    }
                }
            }
            PelEmptyState {
                objectName: "prompt-empty"
                anchors.centerIn: parent
                visible: root.library && root.library.emptyState === "noPrompts"
                systemImage: "text.quote"
                title: "No Saved Prompts"
                message: "Save prompts from your chats to reuse them later."
            }
            PelEmptyState {
                objectName: "prompt-no-results"
                anchors.centerIn: parent
                visible: root.library && root.library.emptyState === "noResults"
                systemImage: "magnifyingglass"
                title: root.library && root.library.searchText !== "" ? "No Results for “" + root.library.searchText + "”" : "No Results"
                message: "Check the spelling or try a new search."
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.library !== null && root.library.editor !== null
        sourceComponent: PromptEditorSheet { editor: root.library.editor }
    }

    Dialog {
        objectName: "prompt-delete-question"
        anchors.centerIn: parent
        modal: true
        visible: root.library !== null && root.library.deleteQuestion !== ""
        header: PelDialogTitle { text: root.library ? root.library.deleteQuestion : "" }
        Label { text: "This prompt cannot be brought back."; textFormat: Text.PlainText }
        footer: DialogButtonBox {
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { objectName: "prompt-delete-confirm"; text: "Delete"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; onClicked: root.library.confirmDelete() }
        }
        onRejected: root.library.cancelDelete()
        onClosed: if (root.library && root.library.deleteQuestion !== "") root.library.cancelDelete()
    }
}
