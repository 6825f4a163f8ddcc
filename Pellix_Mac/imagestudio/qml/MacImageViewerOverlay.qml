import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel
import Pellix.ImageStudio

// One picture large on black: pinch or Ctrl+wheel zoom, share, save as PNG, close.
Rectangle {
    id: root
    objectName: "image-viewer"
    property QtObject viewer
    implicitWidth: 640
    implicitHeight: 520
    color: "black"
    focus: true
    Keys.onEscapePressed: if (viewer) viewer.dismiss()

    StudioImage {
        id: picture
        objectName: "viewer-image"
        anchors.fill: parent
        anchors.margins: 24
        image: root.viewer ? root.viewer.image : undefined
        scale: root.viewer ? root.viewer.scale : 1
        Behavior on scale { SpringAnimation { spring: 4; damping: 0.35; epsilon: 0.001 } }

        PinchHandler {
            id: pinch
            target: null
            onActiveScaleChanged: if (active && root.viewer) root.viewer.pinchChanged(activeScale)
            onActiveChanged: if (!active && root.viewer) root.viewer.pinchEnded()
        }
        WheelHandler {
            acceptedModifiers: Qt.ControlModifier
            target: null
            onWheel: (event) => {
                if (!root.viewer) return
                root.viewer.pinchChanged(Math.pow(1.0015, event.angleDelta.y))
                root.viewer.pinchEnded()
            }
        }
    }

    RowLayout {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        component ViewerButton: AbstractButton {
            id: control
            property string symbol
            property string label
            implicitWidth: 32
            implicitHeight: 32
            Accessible.name: label
            PelToolTip { visible: parent.hovered; text: label }
            background: Rectangle { radius: 16; color: Qt.rgba(1, 1, 1, 0.18) }
            contentItem: Item { PelSymbol { anchors.centerIn: parent; name: control.symbol; pointSize: 15; weight: "semibold"; color: "white" } }
        }
        ViewerButton {
            objectName: "viewer-close"
            symbol: "xmark"
            label: "Close"
            onClicked: root.viewer.dismiss()
        }
        Item { Layout.fillWidth: true }
        ViewerButton {
            id: shareButton
            objectName: "viewer-share"
            symbol: "square.and.arrow.up"
            label: "Share"
            onClicked: shareMenu.popup(shareButton, 0, shareButton.height)
            Menu {
                id: shareMenu
                MenuItem { text: "Copy Image"; onTriggered: root.viewer.copyImage() }
                MenuItem { text: "Open With…"; onTriggered: root.viewer.openWith() }
            }
        }
        ViewerButton {
            objectName: "viewer-save"
            symbol: "arrow.down.to.line"
            label: "Save"
            onClicked: saveDialog.open()
        }
    }

    // The "Saved" toast.
    Rectangle {
        objectName: "saved-toast"
        anchors.horizontalCenter: parent.horizontalCenter
        readonly property bool shown: root.viewer !== null && root.viewer.showSavedToast
        y: shown ? parent.height - height - 40 : parent.height
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
        Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.OutBack } }
        implicitWidth: toastRow.implicitWidth + 40
        implicitHeight: toastRow.implicitHeight + 24
        radius: height / 2
        color: Qt.rgba(0.2, 0.2, 0.2, 0.85)
        Row {
            id: toastRow
            anchors.centerIn: parent
            spacing: 8
            PelSymbol { name: "checkmark.circle.fill"; pointSize: 15; color: PelColor.statusSuccess }
            Text { text: "Saved"; textFormat: Text.PlainText; font.pixelSize: AppFont.callout.pixelSize; font.weight: Font.Medium; color: "white" }
        }
    }

    PelFileDialog {
        purpose: "image-exports"
        id: saveDialog
        title: "Save Image"
        fileMode: FileDialog.SaveFile
        nameFilters: ["PNG image (*.png)"]
        defaultSuffix: "png"
        currentFile: "Image.png"
        onAccepted: root.viewer.saveTo(selectedFile)
    }

    Dialog {
        objectName: "save-failed"
        anchors.centerIn: parent
        modal: true
        title: "Couldn't Save Image"
        visible: root.viewer !== null && root.viewer.saveError.length > 0
        standardButtons: Dialog.Ok
        onClosed: if (root.viewer) root.viewer.dismissSaveError()
        Text {
            text: root.viewer ? root.viewer.saveError : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: AppFont.body
            color: PelColor.textPrimary
        }
    }
}
