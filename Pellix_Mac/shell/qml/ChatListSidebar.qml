import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Shell

// The chat list of the chats section: newest first, a "New Chat" menu, Delete on each row.
Item {
    id: root
    required property MainWindowViewModel window
    objectName: "chat-list"

    ChatListViewModel {
        id: chats
        mainWindow: root.window
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            Text {
                text: "Chats"
                font: PelFont.title3
                color: PelColor.textPrimary
                Layout.fillWidth: true
            }
            PelIconButton {
                id: newChatButton
                objectName: "new-chat-menu"
                systemImage: "square.and.pencil"
                label: "New Chat"
                onClicked: newChatMenu.popup(newChatButton, 0, newChatButton.height)
            }
        }

        ListView {
            id: list
            objectName: "chat-list-rows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: chats
            currentIndex: chats.selectedRow
            focus: true
            Keys.onDeletePressed: if (chats.selectedRow >= 0) chats.deleteThreads([chats.selectedRow])

            delegate: Rectangle {
                id: row
                required property int index
                required property string title
                required property string kind
                required property string preview
                required property bool isSelected
                width: ListView.view.width
                implicitHeight: texts.implicitHeight + 2 * PelSpace.s
                objectName: "chat-row-" + index
                color: isSelected ? PelColor.accentSoft
                                  : chats.showsHoverBackground(hover.hovered, isSelected)
                                    ? Qt.rgba(PelColor.surfaceInset.r, PelColor.surfaceInset.g, PelColor.surfaceInset.b, 0.6)
                                    : "transparent"
                Accessible.role: Accessible.ListItem
                Accessible.name: title

                HoverHandler { id: hover }
                ColumnLayout {
                    id: texts
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: PelSpace.m
                    anchors.rightMargin: PelSpace.m
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: row.title
                        textFormat: Text.PlainText
                        font: AppFont.headline
                        color: PelColor.textPrimary
                        elide: Text.ElideRight
                    }
                    RowLayout {
                        visible: row.kind !== "chat"
                        spacing: 4
                        PelSymbol {
                            name: row.kind === "comparison" ? "square.split.2x1" : "arrow.triangle.branch"
                            pointSize: 11
                            color: row.kind === "workflow" ? PelColor.chart4 : PelColor.textSecondary
                        }
                        Text {
                            text: row.kind === "comparison" ? "Comparison" : "Workflow"
                            textFormat: Text.PlainText
                            font: AppFont.caption
                            color: row.kind === "workflow" ? PelColor.chart4 : PelColor.textSecondary
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: row.kind === "chat" && row.preview.length > 0
                        text: row.preview
                        textFormat: Text.PlainText
                        font: AppFont.callout
                        color: PelColor.textSecondary
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        if (mouse.button === Qt.RightButton) {
                            rowMenu.row = row.index
                            rowMenu.popup()
                        } else {
                            chats.select(row.index)
                            list.forceActiveFocus()
                        }
                    }
                }
            }
        }
    }

    Menu {
        id: rowMenu
        property int row: -1
        MenuItem {
            text: "Delete"
            onTriggered: chats.deleteThread(rowMenu.row)
        }
    }

    Menu {
        id: newChatMenu
        objectName: "new-chat-entries"
        MenuItem { text: "Manage Folders"; onTriggered: chats.showingManageFolders = true }
        MenuSeparator {}
        Instantiator {
            model: chats.personas
            delegate: MenuItem {
                required property var modelData
                text: modelData.name
                contentItem: PelControlText {}
                onTriggered: chats.createNewChat(modelData.id)
            }
            // After "Manage Folders" and its divider.
            onObjectAdded: (index, object) => newChatMenu.insertItem(2 + index, object)
            onObjectRemoved: (index, object) => newChatMenu.removeItem(object)
        }
        MenuSeparator {}
        MenuItem { text: "Default Chat"; onTriggered: chats.createNewChat("") }
        MenuItem { text: "New Workflow"; onTriggered: chats.createWorkflow() }
        MenuItem { text: "Compare Models"; onTriggered: chats.createComparison() }
    }

    // The chat library's folders sheet, when the root supplies it; the sidebar's flag follows it.
    Connections {
        target: chats
        function onShowingManageFoldersChanged() { root.window.showingFolders = chats.showingManageFolders }
    }
    Connections {
        target: root.window
        function onStateChanged() {
            if (root.window.foldersSheet !== null || !foldersLoader.wasShown) return
            foldersLoader.wasShown = false
            chats.showingManageFolders = false
        }
    }
    Loader {
        id: foldersLoader
        objectName: "folders-loader"
        property bool wasShown: false
        parent: Overlay.overlay
        anchors.fill: parent
        readonly property QtObject sheet: root.window.foldersSheet
        active: sheet !== null
        onSheetChanged: if (sheet) { wasShown = true; setSource("qrc:/qt/qml/Pellix/ChatLibrary/qml/ChatFoldersSheet.qml", { sheet: sheet }) }
    }

    Popup {
        id: folders
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 420
        height: 260
        visible: chats.showingManageFolders && root.window.foldersSheet === null && !foldersLoader.wasShown
        // Closed because the sheet took over: the flag stays with the sheet.
        onClosed: if (root.window.foldersSheet === null && !foldersLoader.wasShown) chats.showingManageFolders = false
        background: Rectangle { color: PelColor.surfaceElevated; radius: PelRadius.l }
        ScreenPlaceholder {
            anchors.fill: parent
            title: "Manage Folders"
            systemImage: "folder.badge.gearshape"
            message: "The folder manager is not part of this build yet."
        }
    }
}
