import QtQuick
import QtQuick.Layouts
import Pel

// The disk the models take and how many of the known ones are downloaded.
Rectangle {
    id: root
    property string diskUsage
    property string summaryText
    implicitHeight: row.implicitHeight + 2 * PelSpace.l
    radius: 16
    color: PelColor.surfaceContent
    border.width: 1
    border.color: PelColor.borderHairline

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: PelSpace.l
        spacing: 16
        Rectangle {
            width: 44; height: 44; radius: 12
            color: Qt.alpha(PelColor.systemOrange, 0.12)
            PelSymbol { anchors.centerIn: parent; name: "internaldrive.fill"; pointSize: 20; color: PelColor.statusWarning }
        }
        Column {
            spacing: 2
            Text { text: "Storage Used"; font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
            Text { objectName: "storage-used"; text: root.diskUsage; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
        }
        Item { Layout.fillWidth: true }
        Column {
            spacing: 2
            Text { anchors.right: parent.right; text: "Downloaded"; font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
            Text { objectName: "downloaded-count"; anchors.right: parent.right; text: root.summaryText; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
        }
    }
}
