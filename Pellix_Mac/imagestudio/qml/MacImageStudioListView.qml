import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The image studio's history: every stored picture, newest first.
Rectangle {
    id: root
    objectName: "image-studio-history"
    property QtObject screens
    color: PelColor.surfaceCanvas
    palette: PelControls.palette

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: PelSpace.m
        Text { text: "Image Studio"; font: AppFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
        Item { Layout.fillHeight: true }
    }
}
