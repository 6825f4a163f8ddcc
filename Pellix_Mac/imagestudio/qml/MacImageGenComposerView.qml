import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The generation composer over a studio view model.
Rectangle {
    id: root
    objectName: "image-composer"
    property QtObject screens
    property QtObject studio
    color: PelColor.surfaceCanvas
    palette: PelControls.palette

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: PelSpace.l
        Text { text: "Provider"; font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
        Item { Layout.fillHeight: true }
    }
}
