import QtQuick
import QtQuick.Layouts
import Pel

// Why the included provider cannot answer, and the ways out its owner gives: a pure view of
// one card value; every button calls its owner.
Rectangle {
    id: root
    // {identifier, symbol, title, body, offersOtherWays, ownKey, localModel, review, dismiss}
    property var card
    signal ownKey()
    signal localModel()
    signal reviewNotice()
    signal dismissed()
    objectName: card ? card.identifier : "included.card"
    implicitHeight: column.implicitHeight + 24
    radius: 14
    color: PelColor.surfaceContent
    border.color: PelColor.statusWarning
    border.width: 1.5
    Accessible.role: Accessible.Grouping
    Accessible.name: card ? card.title : ""

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            PelSymbol {
                objectName: "included.card.icon"
                Layout.alignment: Qt.AlignTop
                name: root.card ? root.card.symbol : ""
                pointSize: 17
                color: PelColor.statusWarning
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "included.card.title"
                    Layout.fillWidth: true
                    text: root.card ? root.card.title : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.headline
                    color: PelColor.textPrimary
                    Accessible.role: Accessible.Heading
                }
                Text {
                    objectName: "included.card.body"
                    Layout.fillWidth: true
                    text: root.card ? root.card.body : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.subheadline
                    color: PelColor.textSecondary
                }
            }
        }
        ColumnLayout {
            objectName: "included.card.otherways"
            visible: root.card ? root.card.offersOtherWays : false
            Layout.fillWidth: true
            spacing: 8
            PelButton {
                objectName: "included.card.ownkey"
                visible: root.card ? root.card.ownKey : false
                Layout.fillWidth: true
                Layout.minimumHeight: 28
                role: "secondary"
                fullWidth: true
                text: root.card ? root.card.ownKeyText : ""
                onClicked: root.ownKey()
            }
            PelButton {
                objectName: "included.card.local"
                visible: root.card ? root.card.localModel : false
                Layout.fillWidth: true
                Layout.minimumHeight: 28
                role: "secondary"
                fullWidth: true
                text: root.card ? root.card.localModelText : ""
                onClicked: root.localModel()
            }
        }
        PelButton {
            objectName: "included.card.review"
            visible: root.card ? root.card.review : false
            Layout.fillWidth: true
            Layout.minimumHeight: 28
            role: "secondary"
            fullWidth: true
            text: root.card ? root.card.reviewText : ""
            onClicked: root.reviewNotice()
        }
        PelButton {
            objectName: "included.card.dismiss"
            visible: root.card ? root.card.dismiss : false
            Layout.fillWidth: true
            Layout.minimumHeight: 28
            role: "tertiary"
            fullWidth: true
            text: root.card ? root.card.dismissText : ""
            onClicked: root.dismissed()
        }
    }
}
