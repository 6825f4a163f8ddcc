import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Find in this chat: the query, the match position, the two arrows and Done. Return in the field
// moves nothing; the arrows do.
Rectangle {
    id: root
    required property var screen
    objectName: "chat-search-bar"
    implicitHeight: 40
    color: PelColor.surfaceInset
    // Typing goes straight into the field each time the bar is shown.
    onVisibleChanged: if (visible) field.forceActiveFocus()
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        PelSymbol { name: "magnifyingglass"; color: PelColor.textSecondary }
        TextField {
            background: PelFieldBackground {}
            id: field
            objectName: "chat-search-field"
            Layout.fillWidth: true
            placeholderText: "Search in chat..."
            text: root.screen.searchQuery
            onTextEdited: root.screen.searchQuery = text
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
        // Hiding the bar also empties the query (the screen resets its search).
        PelTextButton {
            objectName: "chat-search-done"
            text: "Done"
            textFont: {
                const f = PelFont.callout
                return f.pixelSize > 0 ? Qt.font({ family: f.family, pixelSize: f.pixelSize, bold: true })
                                       : Qt.font({ family: f.family, pointSize: f.pointSize, bold: true })
            }
            onClicked: {
                root.screen.showSearchBar = false
                field.focus = false
            }
        }
    }
}
