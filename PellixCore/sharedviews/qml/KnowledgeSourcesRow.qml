import QtQuick
import QtQuick.Controls
import Pel
import Pellix.SharedViews

// "Sources" and one chip per cited file under a reply: a click previews the file here, the
// chip's menu shows it in its folder or opens it. Nothing at all without citations.
Item {
    id: root
    required property KnowledgeSourcesRowModel model
    readonly property var chips: model ? model.chips : []
    objectName: "knowledge-sources"
    visible: chips.length > 0
    implicitHeight: visible ? strip.implicitHeight + 8 : 0
    height: implicitHeight

    Flickable {
        anchors.fill: parent
        contentWidth: strip.implicitWidth + 24
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Row {
            id: strip
            x: 12; y: 4
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Sources"
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.textSecondary
            }
            Repeater {
                model: root.chips
                delegate: AbstractButton {
                    id: chip
                    required property var modelData
                    required property int index
                    objectName: "knowledge-source-" + index
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: modelData.enabled
                    opacity: enabled ? 1 : 0.5
                    implicitWidth: label.implicitWidth + 16
                    implicitHeight: label.implicitHeight + 8
                    Accessible.name: modelData.name
                    Accessible.description: modelData.tooltip
                    PelToolTip { visible: parent.hovered; text: modelData.tooltip }
                    onClicked: root.model.preview(index)
                    background: Rectangle { radius: height / 2; color: Qt.alpha(PelColor.accentFill, 0.1) }
                    contentItem: Row {
                        id: label
                        spacing: 4
                        PelSymbol { objectName: chip.objectName + "-symbol"; name: chip.modelData.symbol; pointSize: PelFont.caption.pixelSize; color: PelColor.accentFill; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            objectName: chip.objectName + "-name"
                            anchors.verticalCenter: parent.verticalCenter
                            text: chip.modelData.name
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            font: PelFont.caption
                            color: PelColor.accentFill
                        }
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        enabled: chip.enabled
                        onTapped: menu.popup()
                    }
                    Menu {
                        id: menu
                        objectName: chip.objectName + "-menu"
                        MenuItem { objectName: chip.objectName + "-show"; text: "Show in Folder"; onTriggered: root.model.showInFolder(chip.index) }
                        MenuItem { objectName: chip.objectName + "-open"; text: "Open"; onTriggered: root.model.open(chip.index) }
                    }
                }
            }
        }
    }

    // The preview, over the window until it is closed.
    Popup {
        id: preview
        objectName: "knowledge-source-preview"
        parent: Overlay.overlay
        visible: root.model !== null && root.model.previewKind !== ""
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: parent ? Math.min(640, parent.width - 40) : 640
        height: parent ? Math.min(520, parent.height - 40) : 520
        modal: true
        onClosed: if (root.model) root.model.closePreview()
        background: Rectangle { color: PelColor.surfaceElevated; radius: PelRadius.m }
        contentItem: Column {
            spacing: PelSpace.s
            Row {
                width: parent.width
                Text {
                    width: parent.width - done.width
                    text: root.model ? root.model.previewName : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
                PelButton { id: done; objectName: "knowledge-source-preview-done"; role: "secondary"; text: "Done"; onClicked: preview.close() }
            }
            Flickable {
                width: parent.width
                height: parent.height - done.height - PelSpace.s
                contentHeight: shown.height
                clip: true
                Item {
                    id: shown
                    width: parent.width
                    height: !root.model ? 0 : root.model.previewKind === "image" ? picture.height
                          : root.model.previewKind === "pdf" ? pages.height : body.implicitHeight
                    TextEdit {
                        id: body
                        objectName: "knowledge-source-preview-text"
                        visible: root.model !== null && root.model.previewKind !== "image" && root.model.previewKind !== "pdf"
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        text: !root.model ? "" : root.model.previewKind === "unavailable" ? "This file cannot be shown here." : root.model.previewText
                        font: PelFont.body
                        color: PelColor.textPrimary
                    }
                    Column {
                        id: pages
                        objectName: "knowledge-source-preview-pages"
                        visible: root.model !== null && root.model.previewKind === "pdf"
                        width: parent.width
                        spacing: PelSpace.s
                        Repeater {
                            model: root.model ? root.model.previewPages : []
                            Image {
                                required property url modelData
                                width: pages.width
                                fillMode: Image.PreserveAspectFit
                                source: modelData
                            }
                        }
                    }
                    Image {
                        id: picture
                        objectName: "knowledge-source-preview-image"
                        visible: root.model !== null && root.model.previewKind === "image"
                        width: parent.width
                        fillMode: Image.PreserveAspectFit
                        source: root.model && root.model.previewKind === "image" ? root.model.previewImage : ""
                    }
                }
            }
        }
    }
}
