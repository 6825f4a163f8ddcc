import QtQuick
import QtQuick.Layouts
import Pel

// One catalogue model: facts, memory verdict and the control its download state calls for.
// Every text from data is plain text.
Rectangle {
    id: root
    required property var row
    // {symbol, text} chips of the details row
    property var details: []
    property int descriptionLines: 2
    // a model the user added: a remove button beside "Download" and "Retry"
    property bool removable: false
    signal download()
    signal cancel()
    signal remove()

    objectName: "model-card-" + row.id
    implicitHeight: body.implicitHeight + 32
    radius: 18
    color: PelColor.surfaceContent
    border.width: 1
    border.color: PelColor.borderHairline

    component TrashButton: Rectangle {
        id: trash
        property real pad: 6
        property real pointSize: 11
        signal clicked()
        width: icon.implicitWidth + 2 * pad
        height: width
        radius: width / 2
        color: Qt.alpha(PelColor.statusDanger, 0.08)
        Accessible.role: Accessible.Button
        Accessible.name: "Delete"
        PelSymbol { id: icon; anchors.centerIn: parent; name: "trash"; pointSize: trash.pointSize; color: PelColor.statusDanger }
        MouseArea { anchors.fill: parent; onClicked: trash.clicked() }
    }
    component WideButton: Rectangle {
        id: wide
        property string symbol
        property string text
        property color fill
        property real pad: 10
        property real corner: 12
        property int weight: Font.DemiBold
        signal clicked()
        implicitHeight: wideRow.implicitHeight + 2 * pad
        radius: corner
        color: fill
        Accessible.role: Accessible.Button
        Accessible.name: text
        Row {
            id: wideRow
            anchors.centerIn: parent
            spacing: 6
            PelSymbol { name: wide.symbol; pointSize: 13; color: "white" }
            Text { text: wide.text; color: "white"; font.pixelSize: AppFont.callout.pixelSize; font.weight: wide.weight; textFormat: Text.PlainText }
        }
        MouseArea { anchors.fill: parent; onClicked: wide.clicked() }
    }

    ColumnLayout {
        id: body
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 48; height: 48; radius: 12
                color: Qt.alpha(root.row.tint, 0.12)
                PelSymbol { anchors.centerIn: parent; name: root.row.symbol; pointSize: 20; color: root.row.tint }
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: root.row.name; font: AppFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText; wrapMode: Text.Wrap; Layout.fillWidth: true }
                    Rectangle {
                        implicitWidth: badge.implicitWidth + 16
                        implicitHeight: badge.implicitHeight + 8
                        radius: height / 2
                        color: Qt.alpha(root.row.tint, 0.15)
                        Text { id: badge; anchors.centerIn: parent; text: root.row.title; font: AppFont.overline; color: root.row.tint; textFormat: Text.PlainText }
                    }
                }
                Text {
                    text: root.row.description
                    font: AppFont.caption
                    color: PelColor.textSecondary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    // A card as narrow as the window's narrow size shows the whole description.
                    maximumLineCount: root.width < 520 ? 8 : root.descriptionLines
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Row {
                    visible: (root.row.attribution || "") !== ""
                    spacing: 4
                    PelSymbol { name: "info.circle"; pointSize: 11; color: PelColor.textSecondary }
                    Text { text: root.row.attribution || ""; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                }
            }
        }

        Row {
            spacing: 16
            Repeater {
                model: root.details
                delegate: Rectangle {
                    required property var modelData
                    width: chipRow.implicitWidth + 16
                    height: chipRow.implicitHeight + 8
                    radius: height / 2
                    color: PelColor.surfaceInset
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 4
                        PelSymbol { name: modelData.symbol; pointSize: 11; color: PelColor.textSecondary }
                        Text { text: modelData.text; font.pixelSize: AppFont.caption.pixelSize; font.weight: Font.Medium; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    }
                }
            }
        }

        RowLayout {
            visible: root.row.verdictLabel !== ""
            spacing: 6
            Layout.fillWidth: true
            PelSymbol { name: root.row.verdictSymbol; pointSize: 11; color: root.row.verdictColor }
            Text { objectName: "verdict"; text: root.row.verdictLabel; font.pixelSize: AppFont.caption.pixelSize; font.weight: Font.Medium; color: root.row.verdictColor; textFormat: Text.PlainText }
            Item { Layout.fillWidth: true }
            Text { text: root.row.deviceText; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
        }

        // The state part.
        RowLayout {
            visible: root.row.state === "notDownloaded"
            Layout.fillWidth: true
            spacing: 8
            WideButton {
                objectName: "download-" + root.row.id
                Layout.fillWidth: true
                symbol: "arrow.down.circle.fill"; text: "Download"; fill: PelColor.systemBlue
                onClicked: root.download()
            }
            TrashButton { visible: root.removable; pad: 10; pointSize: 13; onClicked: root.remove() }
        }
        ModelProgress {
            visible: root.row.state === "downloading"
            Layout.fillWidth: true
            fill: root.row.fill
            percent: root.row.percent
            onCancelled: root.cancel()
        }
        Row {
            visible: root.row.state === "extracting"
            spacing: 8
            PelSymbol { name: "arrow.clockwise"; pointSize: 13; color: PelColor.textSecondary; RotationAnimation on rotation { from: 0; to: 360; duration: 1200; loops: Animation.Infinite; running: root.row.state === "extracting" } }
            Text { text: "Extracting\u2026"; font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
        }
        RowLayout {
            visible: root.row.state === "downloaded"
            Layout.fillWidth: true
            PelSymbol { name: "checkmark.circle.fill"; pointSize: 13; color: PelColor.statusSuccess }
            Text { text: "Downloaded \u2014 Ready to use"; font: AppFont.callout; color: PelColor.statusSuccess; textFormat: Text.PlainText }
            Item { Layout.fillWidth: true }
            TrashButton { objectName: "delete-" + root.row.id; onClicked: root.remove() }
        }
        ColumnLayout {
            visible: root.row.state === "error"
            Layout.fillWidth: true
            spacing: 6
            Row {
                spacing: 6
                PelSymbol { name: "exclamationmark.triangle.fill"; pointSize: 11; color: PelColor.statusWarning }
                Text { text: "Download failed"; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
            }
            Text {
                objectName: "error-" + root.row.id
                text: root.row.message
                font: AppFont.caption
                color: PelColor.textSecondary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: root.descriptionLines
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                WideButton {
                    objectName: "retry-" + root.row.id
                    Layout.fillWidth: true
                    symbol: "arrow.clockwise"; text: "Retry"; fill: PelColor.systemOrange
                    pad: 8; corner: 10; weight: Font.Medium
                    onClicked: root.download()
                }
                TrashButton { visible: root.removable; pad: 10; pointSize: 13; onClicked: root.remove() }
            }
        }
    }
}
