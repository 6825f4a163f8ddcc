import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.SharedViews

// The choice of an agent's companion character, or none: the highlighted one previewed with its
// model's download, the characters in a grid of round portraits. No 3D stage here: a downloaded
// model shows the portrait and "3D model ready".
Rectangle {
    id: root
    required property CharacterPickerModel model
    readonly property real padding: PelSpace.m
    objectName: "character-picker"
    color: PelColor.surfaceContent

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Cancel, the title and the confirmation in one row: the title keeps clear of both
        // buttons, centred on the sheet where the room between them allows, and wraps in a
        // narrow sheet (inside a word where one does not fit) rather than running into them.
        RowLayout {
            id: header
            Layout.fillWidth: true
            // Its buttons never widen the grid below it.
            Layout.minimumWidth: 0
            Layout.leftMargin: root.padding
            Layout.rightMargin: root.padding
            Layout.topMargin: PelSpace.xs
            Layout.bottomMargin: PelSpace.xs
            spacing: PelSpace.s
            PelTextButton {
                id: cancelButton
                objectName: "character-picker-cancel"
                text: "Cancel"
                onClicked: root.model.cancel()
            }
            Item {
                id: titleRoom
                Layout.fillWidth: true
                implicitHeight: title.height
                Text {
                    id: title
                    objectName: "character-picker-title"
                    width: Math.min(implicitWidth, titleRoom.width)
                    x: Math.max(0, Math.min(titleRoom.width - width, (root.width - width) / 2 - header.x - titleRoom.x))
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Companion Character"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: AppFont.headline
                    color: PelColor.textPrimary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            PelTextButton {
                id: confirmButton
                objectName: "character-picker-use"
                text: "Use This Character"
                enabled: root.model.canConfirm
                opacity: enabled ? 1 : 0.4
                onClicked: root.model.confirm()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: PelColor.borderHairline }

        ColumnLayout {
            objectName: "character-picker-preview"
            visible: root.model.hasPreview
            Layout.fillWidth: true
            Layout.margins: root.padding
            spacing: 8

            Rectangle {
                objectName: "character-picker-stage"
                Layout.fillWidth: true
                implicitHeight: 220
                radius: 16
                color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
                clip: true
                Image {
                    anchors.fill: parent
                    anchors.margins: 24
                    source: root.model.previewPortraitAsset !== ""
                        ? "qrc:/qt/qml/Pellix/SharedViews/portraits/" + root.model.previewPortraitAsset + ".svg" : ""
                    sourceSize.width: 2 * height
                    sourceSize.height: 2 * height
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                }
            }
            Text {
                objectName: "character-picker-name"
                Layout.alignment: Qt.AlignHCenter
                text: root.model.previewName
                textFormat: Text.PlainText
                font: AppFont.headline
                color: PelColor.textPrimary
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: root.padding
                Layout.rightMargin: root.padding
                text: root.model.previewDescription
                textFormat: Text.PlainText
                font: AppFont.caption
                color: PelColor.textSecondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            // The download control, by the highlighted character's state.
            ColumnLayout {
                objectName: "character-picker-downloading"
                visible: root.model.downloadKind === "downloading"
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                ProgressBar {
                    objectName: "character-picker-progress"
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: Math.min(220, root.width - 2 * root.padding)
                    from: 0; to: 1
                    value: root.model.downloadFraction
                }
                PelTextButton {
                    objectName: "character-picker-cancel-download"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Cancel"
                    textFont: AppFont.caption
                    onClicked: root.model.cancelDownload()
                }
            }
            ColumnLayout {
                objectName: "character-picker-error"
                visible: root.model.downloadKind === "error"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: root.width - 2 * root.padding
                spacing: 4
                Text {
                    objectName: "character-picker-error-text"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: root.width - 2 * root.padding
                    text: root.model.downloadMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: AppFont.caption
                    color: PelColor.statusDanger
                }
                PelTextButton {
                    objectName: "character-picker-retry"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Retry"
                    onClicked: root.model.downloadModel()
                }
            }
            Row {
                objectName: "character-picker-ready"
                visible: root.model.downloadKind === "downloaded"
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                PelSymbol { name: "checkmark.circle.fill"; pointSize: AppFont.caption.pixelSize; color: PelColor.statusSuccess; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: "3D model ready"
                    textFormat: Text.PlainText
                    font: AppFont.caption
                    color: PelColor.statusSuccess
                }
            }
            PelButton {
                id: downloadButton
                objectName: "character-picker-download"
                visible: root.model.downloadKind === "notDownloaded"
                Layout.alignment: Qt.AlignHCenter
                role: "primary"
                text: "Download 3D Model"
                implicitWidth: downloadLabel.implicitWidth + 2 * PelSpace.l
                contentItem: Item {
                    Row {
                        id: downloadLabel
                        anchors.centerIn: parent
                        spacing: PelSpace.xs
                        PelSymbol {
                            name: "arrow.down.circle"
                            pointSize: 15
                            color: PelColor[downloadButton.look.label]
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: downloadButton.text
                            textFormat: Text.PlainText
                            font: PelFont.headline
                            color: PelColor[downloadButton.look.label]
                        }
                    }
                }
                onClicked: root.model.downloadModel()
            }
        }
        Rectangle { visible: root.model.hasPreview; Layout.fillWidth: true; implicitHeight: 1; color: PelColor.borderHairline }

        // Columns of at least 92 points, 12 apart; each cell carries the gap on its right.
        GridView {
            id: grid
            objectName: "character-picker-grid"
            readonly property int columns: root.model.columnCount(width - 2 * root.padding)
            readonly property real tileWidth: (width - 2 * root.padding - (columns - 1) * 12) / columns
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            leftMargin: root.padding
            rightMargin: root.padding - 12
            topMargin: root.padding
            bottomMargin: root.padding
            cellWidth: tileWidth + 12
            cellHeight: 72 + 4 + captionMetrics.height + 16
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            model: [{ "id": "", "name": "None", "portraitAsset": "" }].concat(root.model.characters)

            delegate: Item {
                id: cell
                required property var modelData
                required property int index
                readonly property bool none: index === 0
                readonly property bool highlighted: none ? root.model.previewCharacterId === ""
                                                         : root.model.previewCharacterId === modelData.id
                objectName: none ? "character-tile-none" : "character-tile-" + modelData.id
                width: grid.tileWidth
                height: grid.cellHeight - 16

                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 4
                    Item {
                        width: 72; height: 72
                        anchors.horizontalCenter: parent.horizontalCenter
                        Rectangle {
                            visible: cell.none
                            anchors.fill: parent
                            radius: 36
                            color: Qt.rgba(0.5, 0.5, 0.5, 0.12)
                            PelSymbol { anchors.centerIn: parent; name: "slash.circle"; pointSize: 40; color: PelColor.textSecondary }
                        }
                        CharacterPortrait {
                            visible: !cell.none
                            anchors.fill: parent
                            asset: cell.modelData.portraitAsset
                        }
                        Rectangle {
                            objectName: "character-tile-ring"
                            anchors.fill: parent
                            radius: 36
                            antialiasing: true
                            color: "transparent"
                            border.width: 3
                            border.color: cell.highlighted ? PelColor.accentFill : "transparent"
                        }
                        // The check mark: the success colour over a white disc.
                        Item {
                            objectName: "character-tile-check"
                            visible: !cell.none && root.model.downloadedIds.indexOf(cell.modelData.id) >= 0
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            width: check.implicitWidth; height: check.implicitHeight
                            Rectangle { anchors.centerIn: parent; width: parent.width * 0.6; height: width; radius: width / 2; color: "white" }
                            PelSymbol { id: check; anchors.centerIn: parent; name: "checkmark.circle.fill"; pointSize: 15; color: PelColor.statusSuccess }
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, cell.width)
                        text: cell.modelData.name
                        textFormat: Text.PlainText
                        font: AppFont.caption
                        color: PelColor.textPrimary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                TapHandler {
                    onTapped: cell.none ? root.model.highlightNone() : root.model.highlight(cell.modelData.id)
                }
                Accessible.role: Accessible.Button
                Accessible.name: modelData.name
            }
        }
    }
    TextMetrics { id: captionMetrics; font: AppFont.caption; text: "Ag" }
}
