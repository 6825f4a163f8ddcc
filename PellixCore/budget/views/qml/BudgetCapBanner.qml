import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Budget

// The chat's budget strip; every decision and text comes from the banner object.
Item {
    id: root
    required property BudgetCapBanner banner

    implicitWidth: 480
    implicitHeight: root.banner.form === BudgetCapBanner.Block ? block.implicitHeight
                  : root.banner.form === BudgetCapBanner.Raised ? raised.implicitHeight : 0
    visible: root.banner.form !== BudgetCapBanner.None

    Item {
        id: block
        objectName: "budget-block-banner"
        visible: root.banner.form === BudgetCapBanner.Block
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        implicitHeight: blockColumn.implicitHeight + 24
        Accessible.role: Accessible.Grouping
        Accessible.name: root.banner.blockTitle

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Qt.rgba(1, 0.584, 0, 0.12)
            border.color: Qt.rgba(1, 0.584, 0, 0.40)
            border.width: 1
        }
        ColumnLayout {
            id: blockColumn
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8
            RowLayout {
                spacing: 6
                PelSymbol {
                    name: "exclamationmark.triangle.fill"
                    color: PelColor.statusWarning
                    Accessible.ignored: true
                }
                Text {
                    text: root.banner.blockTitle
                    font.family: PelFont.subheadline.family
                    font.pointSize: PelFont.subheadline.pointSize
                    font.weight: Font.DemiBold
                    color: PelColor.statusWarning
                    textFormat: Text.PlainText
                }
            }
            Text {
                objectName: "budget-block-message"
                Layout.fillWidth: true
                text: root.banner.blockMessage
                font: PelFont.footnote
                color: PelColor.textSecondary
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: root.banner.blockAccessibleLabel
            }
            RowLayout {
                spacing: 8
                PelButton {
                    objectName: "budget-raise-cap"
                    role: "primary"
                    text: root.banner.raiseTitle
                    Accessible.name: root.banner.raiseAccessibleLabel
                    onClicked: root.banner.raiseCap()
                }
                PelButton {
                    objectName: "budget-dismiss"
                    role: "secondary"
                    text: "Not now"
                    onClicked: root.banner.dismiss()
                }
            }
        }
    }

    Item {
        id: raised
        objectName: "budget-raised-banner"
        visible: root.banner.form === BudgetCapBanner.Raised
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        implicitHeight: raisedRow.implicitHeight + 20
        Accessible.role: Accessible.Grouping

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Qt.rgba(1, 0.584, 0, 0.10)
        }
        RowLayout {
            id: raisedRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            PelSymbol {
                Layout.alignment: Qt.AlignTop
                name: "arrow.up.circle.fill"
                color: PelColor.statusWarning
                Accessible.ignored: true
            }
            Text {
                objectName: "budget-raised-text"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                // Re-read on every change of the banner, so the spend is current when drawn.
                text: root.banner.form === BudgetCapBanner.Raised ? root.banner.raisedText : ""
                font: PelFont.footnote
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: PelColor.textPrimary
                Accessible.role: Accessible.StaticText
                Accessible.name: root.banner.form === BudgetCapBanner.Raised ? root.banner.raisedAccessibleLabel : ""
            }
            Item { Layout.minimumWidth: 4 }
            PelButton {
                objectName: "budget-restore-cap"
                Layout.alignment: Qt.AlignTop
                role: "secondary"
                text: "Restore cap"
                onClicked: root.banner.restoreCap()
            }
        }
    }
}
