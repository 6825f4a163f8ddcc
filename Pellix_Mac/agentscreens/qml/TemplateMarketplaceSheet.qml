import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The built-in agent templates: a search, category chips, and Add.
AgentSheetCard {
    id: root
    property QtObject screens
    property QtObject market: screens ? screens.makeMarketplace() : null
    signal closed()
    objectName: "template-marketplace-sheet"
    minimumWidth: 500; minimumHeight: 600
    preferredWidth: 560; preferredHeight: 640
    Connections { target: root.market; function onDismissed() { root.closed() } }
    Component.onDestruction: if (market) market.dismiss()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            spacing: PelSpace.s
            Text { text: "Agent Marketplace"; font: AppFont.headline; color: PelColor.textPrimary }
            TextField {
                background: PelFieldBackground {}
                objectName: "template-search"
                Layout.fillWidth: true
                placeholderText: "Search templates..."
                text: root.market ? root.market.searchText : ""
                onTextEdited: root.market.searchText = text
            }
            PelTextButton { objectName: "template-done"; text: "Done"; onClicked: root.market.dismiss() }
        }
        Flickable {
            Layout.fillWidth: true
            implicitHeight: chips.implicitHeight + 2 * PelSpace.m
            contentWidth: chips.implicitWidth + 2 * PelSpace.m
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: chips
                x: PelSpace.m; y: PelSpace.m
                spacing: 8
                Repeater {
                    model: root.market ? [""].concat(root.market.categories) : []
                    delegate: Rectangle {
                        required property string modelData
                        readonly property bool selected: root.market && root.market.selectedCategory === modelData
                        objectName: "template-chip-" + (modelData === "" ? "All" : modelData)
                        implicitWidth: chipText.implicitWidth + 32
                        implicitHeight: chipText.implicitHeight + 16
                        radius: height / 2
                        color: selected ? PelColor.accentFill : Qt.alpha(PelColor.textSecondary, 0.15)
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: modelData === "" ? "All" : modelData
                            textFormat: Text.PlainText
                            font.pixelSize: AppFont.callout.pixelSize; font.weight: Font.Medium
                            color: parent.selected ? "white" : PelColor.textPrimary
                        }
                        MouseArea { anchors.fill: parent; onClicked: root.market.selectCategory(modelData) }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: PelColor.borderHairline }
        Text {
            objectName: "template-error"
            visible: root.market && root.market.errorText !== ""
            Layout.fillWidth: true; Layout.margins: PelSpace.s
            text: root.market ? root.market.errorText : ""
            font: AppFont.caption; color: PelColor.statusDanger; wrapMode: Text.Wrap; textFormat: Text.PlainText
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            PelEmptyState {
                objectName: "template-no-results"
                anchors.centerIn: parent
                visible: templateList.count === 0
                systemImage: "magnifyingglass"
                title: "No Results for “" + (root.market ? root.market.searchText : "") + "”"
                message: "Check the spelling or try a new search."
            }
            ListView {
                id: templateList
                anchors.fill: parent
                clip: true
                model: root.market ? root.market.templates : null
                delegate: Item {
                    id: row
                    required property string name
                    required property string templateId
                    required property string summary
                    required property string avatarSystemImage
                    required property string themeColorHex
                    required property bool isAdded
                    objectName: "template-row-" + name
                    width: templateList.width
                    height: 60
                    RowLayout {
                        anchors { fill: parent; leftMargin: PelSpace.m; rightMargin: PelSpace.m; topMargin: 4; bottomMargin: 4 }
                        spacing: 16
                        Rectangle {
                            Layout.preferredWidth: 44; Layout.preferredHeight: 44; radius: 22
                            color: Qt.alpha(row.themeColorHex, 0.2)
                            PelSymbol { anchors.centerIn: parent; name: row.avatarSystemImage; pointSize: AppFont.title.pixelSize; color: row.themeColorHex }
                        }
                        Column {
                            Layout.fillWidth: true
                            spacing: 4
                            Text { width: parent.width; text: row.name; font: AppFont.headline; color: PelColor.textPrimary; elide: Text.ElideRight; textFormat: Text.PlainText }
                            Text { width: parent.width; text: row.summary; font: AppFont.callout; color: PelColor.textSecondary; maximumLineCount: 2; wrapMode: Text.Wrap; elide: Text.ElideRight; textFormat: Text.PlainText }
                        }
                        PelSymbol { visible: row.isAdded; name: "checkmark.circle.fill"; pointSize: AppFont.title.pixelSize; color: PelColor.statusSuccess }
                        Rectangle {
                            objectName: "template-add-" + row.name
                            visible: !row.isAdded
                            implicitWidth: addText.implicitWidth + 24; implicitHeight: addText.implicitHeight + 12
                            radius: height / 2
                            color: PelColor.accentFill
                            Text { id: addText; anchors.centerIn: parent; text: "Add"; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: "white" }
                            MouseArea { anchors.fill: parent; enabled: !row.isAdded; onClicked: root.market.add(row.templateId) }
                        }
                    }
                }
            }
        }
    }
}
