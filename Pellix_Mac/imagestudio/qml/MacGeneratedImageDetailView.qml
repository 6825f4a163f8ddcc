import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.ImageStudio

// One history image at full size, its details, and the actions on it.
Rectangle {
    id: root
    objectName: "generated-image-detail"
    property QtObject detail
    implicitWidth: 500
    implicitHeight: 600
    color: PelColor.surfaceCanvas
    palette: PelControls.palette
    Component.onCompleted: if (detail) detail.appeared()

    RowLayout {
        id: toolbar
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        spacing: 16
        Button { objectName: "detail-close"; text: "Close"; onClicked: root.detail.close() }
        Text {
            Layout.fillWidth: true
            text: "Generated Image"
            textFormat: Text.PlainText
            font: AppFont.headline
            color: PelColor.textPrimary
            horizontalAlignment: Text.AlignHCenter
        }
        PelIconButton {
            objectName: "detail-save"
            visible: root.detail && root.detail.imageLoaded
            systemImage: "arrow.down.to.line"
            label: "Save"
            onClicked: savePanel.open()
        }
        PelIconButton {
            id: shareButton
            objectName: "detail-share"
            visible: root.detail && root.detail.imageLoaded
            systemImage: "square.and.arrow.up"
            label: "Share"
            onClicked: shareMenu.popup(shareButton, 0, shareButton.height)
        }
        PelIconButton {
            id: toolsButton
            objectName: "detail-tools"
            visible: root.detail && root.detail.imageLoaded
            enabled: root.detail && !root.detail.isRunningRecipe
            systemImage: "wand.and.stars"
            label: "Tools"
            onClicked: toolsMenu.popup(toolsButton, 0, toolsButton.height)
        }
        PelIconButton {
            objectName: "detail-delete"
            systemImage: "trash"
            label: "Delete"
            contentItem: PelSymbol { name: "trash"; pointSize: 17; weight: "semibold"; color: PelColor.statusDanger }
            onClicked: root.detail.showingDeleteConfirm = true
        }
    }

    Menu {
        id: shareMenu
        MenuItem { objectName: "share-copy"; text: "Copy Image"; onTriggered: root.detail.copyImage() }
        MenuItem { objectName: "share-open-with"; text: "Open With\u2026"; onTriggered: root.detail.openWith() }
    }

    Menu {
        id: toolsMenu
        objectName: "detail-tools-menu"
        MenuItem { objectName: "tool-variation"; text: "Generate Variation"; onTriggered: root.detail.generateVariation() }
        MenuSeparator {}
        Repeater {
            model: root.detail ? root.detail.tools : []
            delegate: MenuItem {
                required property var modelData
                objectName: "tool-" + modelData.id
                text: modelData.title
                contentItem: PelControlText {}
                onTriggered: root.detail.openTool(modelData.id)
            }
        }
        MenuSeparator { visible: recipesMenu.count > 0 }
        Menu {
            id: recipesMenu
            title: "Recipes"
            Repeater {
                model: root.detail ? root.detail.recipes : []
                delegate: MenuItem {
                    required property var modelData
                    objectName: "recipe-" + modelData.id
                    text: modelData.name
                    contentItem: PelControlText {}
                    onTriggered: root.detail.runRecipe(modelData.id)
                }
            }
        }
    }

    ScrollView {
        id: scroll
        anchors { left: parent.left; right: parent.right; top: toolbar.bottom; bottom: parent.bottom; topMargin: 8 }
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            width: scroll.availableWidth - 2 * PelSpace.l
            x: PelSpace.l
            spacing: 16

            StudioImage {
                id: picture
                objectName: "detail-image"
                visible: root.detail && root.detail.imageLoaded
                Layout.fillWidth: true
                Layout.preferredHeight: root.detail && root.detail.imageSize.width > 0
                                        ? width * root.detail.imageSize.height / root.detail.imageSize.width : 0
                image: root.detail ? root.detail.image : undefined

                Rectangle {
                    objectName: "saved-toast"
                    anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 16 }
                    visible: opacity > 0
                    opacity: root.detail && root.detail.showSavedToast ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 300 } }
                    width: toastRow.implicitWidth + 40
                    height: toastRow.implicitHeight + 24
                    radius: height / 2
                    color: Qt.rgba(0, 0, 0, 0.55)
                    Row {
                        id: toastRow
                        anchors.centerIn: parent
                        spacing: 8
                        PelSymbol { name: "checkmark.circle.fill"; color: PelColor.statusSuccess }
                        Text { text: "Saved"; textFormat: Text.PlainText; font.pixelSize: AppFont.callout.pixelSize; font.weight: Font.Medium; color: "white" }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                spacing: 10
                Text {
                    objectName: "detail-prompt"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.detail ? root.detail.prompt : ""
                    textFormat: Text.PlainText
                    font: AppFont.body
                    color: PelColor.textPrimary
                }
                Row {
                    spacing: 12
                    Row {
                        spacing: 4
                        PelSymbol { name: "cpu"; pointSize: 11; color: PelColor.textSecondary }
                        Text { objectName: "detail-model"; text: root.detail ? root.detail.modelName : ""; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
                    }
                    Row {
                        spacing: 4
                        PelSymbol { name: "aspectratio"; pointSize: 11; color: PelColor.textSecondary }
                        Text { objectName: "detail-size"; text: root.detail ? root.detail.sizeText : ""; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
                    }
                }
                Text { text: root.detail ? root.detail.createdText : ""; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
            }
            Item { implicitHeight: PelSpace.l }
        }

        // The recipe's progress, over the content only.
        Rectangle {
            objectName: "recipe-overlay"
            parent: scroll
            anchors.fill: parent
            visible: root.detail && root.detail.isRunningRecipe
            color: Qt.rgba(0, 0, 0, 0.5)
            MouseArea { anchors.fill: parent }
            Rectangle {
                anchors.centerIn: parent
                width: recipeColumn.implicitWidth + 48
                height: recipeColumn.implicitHeight + 48
                radius: 16
                color: PelColor.surfaceElevated
                Column {
                    id: recipeColumn
                    anchors.centerIn: parent
                    spacing: 12
                    BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: root.detail ? root.detail.runningRecipeName : ""; textFormat: Text.PlainText; font: AppFont.headline; color: PelColor.textPrimary }
                    Text { objectName: "recipe-progress"; anchors.horizontalCenter: parent.horizontalCenter; horizontalAlignment: Text.AlignHCenter; text: root.detail ? root.detail.recipeProgressText : ""; textFormat: Text.PlainText; font: AppFont.caption; color: PelColor.textSecondary }
                }
            }
        }
    }

    PelFileDialog {
        purpose: "image-exports"
        id: savePanel
        fileMode: FileDialog.SaveFile
        defaultSuffix: "png"
        nameFilters: ["PNG image (*.png)"]
        selectedFile: root.detail ? root.detail.suggestedFileName : ""
        onAccepted: root.detail.saveToFile(selectedFile)
    }

    Dialog {
        objectName: "delete-confirmation"
        anchors.centerIn: parent
        modal: true
        title: "Delete this image?"
        visible: root.detail && root.detail.showingDeleteConfirm
        footer: DialogButtonBox {
            Button { objectName: "delete-confirm"; text: "Delete"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; onClicked: root.detail.confirmDelete() }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onRejected: root.detail.showingDeleteConfirm = false
        onClosed: if (root.detail) root.detail.showingDeleteConfirm = false
    }

    Dialog {
        objectName: "save-error"
        anchors.centerIn: parent
        modal: true
        title: "Couldn't Save Image"
        visible: root.detail && root.detail.saveError !== ""
        standardButtons: Dialog.Ok
        Text { width: 320; wrapMode: Text.Wrap; text: root.detail ? root.detail.saveError : ""; textFormat: Text.PlainText; font: AppFont.callout; color: PelColor.textPrimary }
        onClosed: if (root.detail) root.detail.dismissSaveError()
    }

    Dialog {
        objectName: "delete-error"
        anchors.centerIn: parent
        modal: true
        title: "Couldn't Delete Image"
        visible: root.detail && root.detail.deleteError !== ""
        standardButtons: Dialog.Ok
        Text { width: 320; wrapMode: Text.Wrap; text: root.detail ? root.detail.deleteError : ""; textFormat: Text.PlainText; font: AppFont.callout; color: PelColor.textPrimary }
        onClosed: if (root.detail) root.detail.dismissDeleteError()
    }

    Dialog {
        objectName: "recipe-error"
        anchors.centerIn: parent
        modal: true
        title: "Recipe couldn\u2019t finish"
        visible: root.detail && root.detail.recipeError !== ""
        standardButtons: Dialog.Ok
        Text { width: 320; wrapMode: Text.Wrap; text: root.detail ? root.detail.recipeError : ""; textFormat: Text.PlainText; font: AppFont.callout; color: PelColor.textPrimary }
        onClosed: if (root.detail) root.detail.dismissRecipeError()
    }

    Popup {
        objectName: "tool-sheet-popup"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.NoAutoClose
        visible: root.detail && root.detail.toolSheet !== null
        width: Math.min(parent ? parent.width - 40 : 520, 560)
        height: Math.min(parent ? parent.height - 40 : 640, sheetLoader.item ? sheetLoader.item.implicitHeight : 420)
        Loader {
            id: sheetLoader
            anchors.fill: parent
            active: root.detail && root.detail.toolSheet !== null
            sourceComponent: MacImageToolSheet { sheet: root.detail.toolSheet }
        }
    }
}
