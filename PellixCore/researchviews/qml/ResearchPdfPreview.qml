import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Pdf
import Pel

// The exported PDF's pages, over the report; "Open" hands the file to the desktop's viewer.
Rectangle {
    id: root
    property QtObject report
    objectName: "research-pdf-preview"
    color: PelColor.surfaceCanvas
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            PelButton { objectName: "research-pdf-close"; role: "secondary"; text: "Close"; onClicked: root.report.closePreview() }
            Item { Layout.fillWidth: true }
            PelButton { objectName: "research-pdf-open"; text: "Open"; onClicked: Qt.openUrlExternally(root.report.previewURL) }
        }
        PdfMultiPageView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            document: PdfDocument { source: root.report ? root.report.previewURL : "" }
        }
    }
}
