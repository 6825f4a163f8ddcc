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
            visible: root.screen.showsSearchCounter
            text: root.screen.searchCounterText
            font: PelFont.caption
            color: PelColor.textSecondary
        }
        PelIconButton {
            objectName: "chat-search-previous"; systemImage: "chevron.up"; label: "Previous match"
            visible: root.screen.showsSearchCounter; enabled: root.screen.canMoveSearchSelection
            opacity: enabled ? 1 : 0.4
            onClicked: root.screen.moveSearchSelection(false)
        }
        PelIconButton {
            objectName: "chat-search-next"; systemImage: "chevron.down"; label: "Next match"
            visible: root.screen.showsSearchCounter; enabled: root.screen.canMoveSearchSelection
            opacity: enabled ? 1 : 0.4
            onClicked: root.screen.moveSearchSelection(true)
        }
        PelIconButton { objectName: "chat-search-close"; systemImage: "xmark.circle.fill"; label: "Close search"; onClicked: root.screen.showSearchBar = false }
    }
}
