import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Find in this chat: the query, the match position and the two arrows.
Rectangle {
    id: root
    required property var screen
    objectName: "chat-search-bar"
    implicitHeight: 40
    color: PelColor.surfaceInset
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        PelSymbol { name: "magnifyingglass"; color: PelColor.textSecondary }
        TextField {
            objectName: "chat-search-field"
            Layout.fillWidth: true
            placeholderText: "Search in chat"
            text: root.screen.searchQuery
            onTextEdited: root.screen.searchQuery = text
            Keys.onReturnPressed: root.screen.moveSearchSelection(true)
        }
        Text {
            textFormat: Text.PlainText
            objectName: "chat-search-count"
            text: root.screen.searchResultCount === 0 ? (root.screen.searchQuery.length ? "No matches" : "")
                                                      : (root.screen.currentSearchIndex + 1) + " of " + root.screen.searchResultCount
            font: PelFont.caption
            color: PelColor.textSecondary
        }
        PelIconButton { objectName: "chat-search-previous"; systemImage: "chevron.up"; label: "Previous match"; onClicked: root.screen.moveSearchSelection(false) }
        PelIconButton { objectName: "chat-search-next"; systemImage: "chevron.down"; label: "Next match"; onClicked: root.screen.moveSearchSelection(true) }
        PelIconButton { objectName: "chat-search-close"; systemImage: "xmark.circle.fill"; label: "Close search"; onClicked: root.screen.showSearchBar = false }
    }
}
