import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Settings

// Search everything: the field, then the hits under one header per kind; a click opens one.
SheetFrame {
    id: root
    property QtObject sheet
    objectName: "global-search-sheet"
    cardWidth: 560; cardHeight: 480

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: PelSpace.m
        spacing: PelSpace.s
        RowLayout {
            Layout.fillWidth: true
            PelButton { objectName: "global-search-done"; role: "secondary"; text: "Done"; onClicked: root.sheet.done() }
            Text { text: "Search"; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
            TextField {
                background: PelFieldBackground {}
                id: field
                objectName: "global-search-field"
                Layout.fillWidth: true
                placeholderText: "Chats, agents, memories, documents…"
                text: root.sheet ? root.sheet.query : ""
                onTextChanged: if (root.sheet && text !== root.sheet.query) root.sheet.query = text
                Component.onCompleted: forceActiveFocus()
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "global-search-list"
                anchors.fill: parent
                clip: true
                visible: root.sheet && root.sheet.state === "results"
                model: root.sheet ? root.sheet.hits : null
                section.property: "section"
                section.delegate: Text {
                    required property string section
                    width: list.width
                    topPadding: PelSpace.s; bottomPadding: 2
                    text: section; textFormat: Text.PlainText
                    font: PelFont.caption; color: PelColor.textSecondary
                }
                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property string title
                    required property string detail
                    required property int kind
                    objectName: "global-search-row-" + index
                    width: list.width
                    onClicked: root.sheet.open(index)
                    contentItem: ColumnLayout {
                        spacing: 2
                        RowLayout {
                            Layout.fillWidth: true
                            PelSymbol { visible: row.kind === 0; name: "bubble.left.and.bubble.right"; color: PelColor.accentFill }
                            Text {
                                Layout.fillWidth: true
                                text: row.title; textFormat: Text.PlainText
                                wrapMode: Text.Wrap; maximumLineCount: row.kind === 3 ? 3 : 1; elide: Text.ElideRight
                                font.family: PelFont.callout.family; font.pixelSize: PelFont.callout.pixelSize
                                font.weight: row.kind === 3 || row.kind === 0 ? Font.Normal : Font.DemiBold
                                color: PelColor.textPrimary
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: row.detail !== ""
                            text: row.detail; textFormat: Text.PlainText
                            wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                            font: PelFont.caption; color: PelColor.textSecondary
                        }
                    }
                }
            }
            PelEmptyState {
                objectName: "global-search-prompt"
                anchors.centerIn: parent
                visible: root.sheet && root.sheet.state === "prompt"
                systemImage: "magnifyingglass"
                title: "Search Everything"
                message: "Find chats, agents, memories, and knowledge base documents."
            }
            PelEmptyState {
                objectName: "global-search-no-results"
                anchors.centerIn: parent
                visible: root.sheet && root.sheet.state === "noResults"
                systemImage: "magnifyingglass"
                title: root.sheet ? "No Results for “" + root.sheet.query + "”" : ""
                message: "Check the spelling or try a new search."
            }
        }
    }
}
