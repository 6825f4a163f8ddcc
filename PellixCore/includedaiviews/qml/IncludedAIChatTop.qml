import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.IncludedAIViews

// The inset above a chat on the included provider: the status line while it is available and
// the problem card when there is one to show.
Rectangle {
    id: root
    property IncludedAIChatDecoration decoration
    objectName: "included.chat.top"
    implicitHeight: column.implicitHeight + 12
    color: PelColor.surfaceContent

    ColumnLayout {
        id: column
        x: 12
        y: 6
        width: root.width - 24
        spacing: 8
        Text {
            objectName: "included.chat.indicator"
            visible: root.decoration !== null && root.decoration.showsIndicator
            Layout.fillWidth: true
            Layout.minimumHeight: 28
            verticalAlignment: Text.AlignVCenter
            text: root.decoration ? root.decoration.indicator : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.footnote
            color: PelColor.textSecondary
        }
        IncludedAIProblemCard {
            visible: root.decoration !== null && root.decoration.card !== undefined && root.decoration.card !== null
            Layout.fillWidth: true
            card: visible ? root.decoration.card : null
            onOwnKey: root.decoration.actions.ownKey()
            onLocalModel: root.decoration.actions.localModel()
            onReviewNotice: root.decoration.actions.reviewNotice()
            onDismissed: root.decoration.dismiss()
        }
    }
}
