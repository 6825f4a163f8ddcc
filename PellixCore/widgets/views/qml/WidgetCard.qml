import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pel
import Pellix.Widgets

// One valid widget: title and subtitle, the options menu, the content, and for charts the
// button that opens the data table.
Rectangle {
    id: root
    required property WidgetBlock block
    property bool dark: PelTheme.dark
    property bool showData: false
    objectName: "widget-card"
    Accessible.role: Accessible.Grouping
    Accessible.name: root.block.hasTitle ? root.block.title : root.block.accessibilitySummary
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: tones.fill6

    WidgetColors { id: tones; dark: root.dark; increaseContrast: PelTheme.increaseContrast }

    function run(item) {
        if (item === "Copy as image") root.block.copyImage(root, root.dark)
        else if (item === "Copy data (CSV)") root.block.copyCsv()
        else if (item === "Save image\u2026") { saveDialog.forImage = true; saveDialog.open() }
        else if (item === "Save data (CSV)\u2026") { saveDialog.forImage = false; saveDialog.open() }
    }

    PelFileDialog {
        purpose: "exports"
        id: saveDialog
        property bool forImage: true
        fileMode: FileDialog.SaveFile
        currentFile: forImage ? "chart.png" : "chart-data.csv"
        nameFilters: forImage ? ["PNG image (*.png)"] : ["CSV file (*.csv)"]
        onAccepted: forImage ? root.block.saveImage(root, selectedFile, root.dark) : root.block.saveCsv(selectedFile)
    }

    Column {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 8

        Item {
            width: parent.width
            height: Math.max(heading.implicitHeight, options.height)
            Column {
                id: heading
                width: parent.width - options.width - 8
                spacing: 2
                Text {
                    visible: root.block.hasTitle
                    width: parent.width
                    text: root.block.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.headline
                    color: tones.textPrimary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    visible: root.block.hasSubtitle
                    width: parent.width
                    text: root.block.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.caption
                    color: tones.textSecondary
                }
            }
            AbstractButton {
                id: options
                objectName: "widget-options"
                anchors.right: parent.right
                width: 44
                height: 44
                Accessible.name: qsTr("Chart options")
                contentItem: PelSymbol { name: "ellipsis.circle"; pointSize: 17; color: tones.textSecondary }
                onClicked: menu.popup(options, 0, options.height)
                Menu {
                    id: menu
                    objectName: "widget-options-menu"
                    Repeater {
                        model: root.block.menuItems
                        MenuItem {
                            required property string modelData
                            text: modelData
                            contentItem: PelControlText {}
                            onTriggered: root.run(modelData)
                        }
                    }
                }
            }
        }

        WidgetContentView {
            width: parent.width
            block: root.block
            dark: root.dark
        }

        AbstractButton {
            id: toggle
            objectName: "widget-toggle-table"
            visible: root.block.content === "chart"
            width: parent.width
            height: Math.max(44, toggleRow.implicitHeight)
            Accessible.name: toggleLabel.text
            onClicked: root.showData = !root.showData
            contentItem: Item {
                Row {
                    id: toggleRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    PelSymbol {
                        objectName: "widget-toggle-symbol"
                        property string symbolName: root.showData ? "chevron.up" : "tablecells"
                        name: symbolName
                        pointSize: PelFont.caption.pointSize
                        color: tones.textSecondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        id: toggleLabel
                        text: root.showData ? qsTr("Hide data table") : qsTr("Show data table")
                        textFormat: Text.PlainText
                        font: PelFont.caption
                        color: tones.textSecondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }

        Loader {
            width: parent.width
            active: root.block.content === "chart" && root.showData
            visible: active
            sourceComponent: WidgetTableView {
                width: column.width
                identifier: "widget-table"
                dark: root.dark
                columns: root.block.tableColumns
                rows: root.block.tableRows
                rowLabels: root.block.tableRowLabels
            }
        }
    }
}
