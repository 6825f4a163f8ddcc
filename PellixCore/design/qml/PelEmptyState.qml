import QtQuick
import QtQuick.Layouts
import Pel

// A symbol, a title, an optional message and action, never wider than 440, centred.
Item {
    id: root
    property string systemImage
    property string title
    property var message
    property var actionTitle
    property var action
    readonly property bool hasMessage: message !== undefined && message !== null
    readonly property bool showsAction: PelDesign.bannerShowsAction(actionTitle, typeof action === "function")

    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: PelDesign.emptyStateMaxWidth
    implicitHeight: block.implicitHeight
    Accessible.role: Accessible.Grouping

    Item {
        id: block
        objectName: "pel-empty-state-block"
        anchors.horizontalCenter: parent.horizontalCenter
        width: PelDesign.emptyStateWidth(root.width)
        implicitHeight: column.implicitHeight + 2 * PelSpace.xxl
        height: implicitHeight

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: PelSpace.xxl
            spacing: PelSpace.m
            PelSymbol {
                Layout.alignment: Qt.AlignHCenter
                name: root.systemImage
                pointSize: 34
                color: PelColor.textTertiary
            }
            Text {
                objectName: "pel-empty-state-title"
                Layout.fillWidth: true
                text: root.title
                font: PelFont.title3
                color: PelColor.textPrimary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Text {
                objectName: "pel-empty-state-message"
                visible: root.hasMessage
                Layout.fillWidth: true
                text: root.hasMessage ? root.message : ""
                font: PelFont.subheadline
                color: PelColor.textSecondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            PelButton {
                objectName: "pel-empty-state-action"
                visible: root.showsAction
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: PelSpace.xs
                role: "primary"
                text: root.showsAction ? root.actionTitle : ""
                onClicked: if (root.showsAction) root.action()
            }
        }
    }
}
