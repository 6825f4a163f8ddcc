import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Pel

// A notice: symbol, texts, an optional action and an optional dismiss button.
Item {
    id: root
    property string status: "info"
    property var title
    property string message
    property var actionTitle
    property var action
    property var dismissAction

    readonly property var look: PelDesign.statusLook(status)
    readonly property bool hasTitle: title !== undefined && title !== null
    readonly property bool showsAction: PelDesign.bannerShowsAction(actionTitle, typeof action === "function")
    readonly property bool showsDismiss: typeof dismissAction === "function"

    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 2 * PelSpace.m
    implicitHeight: row.implicitHeight + 2 * PelSpace.m
    Accessible.role: Accessible.Grouping

    Rectangle {
        anchors.fill: parent
        radius: PelRadius.m
        color: PelColor[root.look.soft]
        antialiasing: true
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: PelSpace.m
        spacing: PelSpace.m

        PelSymbol {
            objectName: "pel-banner-symbol"
            Layout.alignment: Qt.AlignTop
            name: root.look.symbol
            pointSize: 13
            color: PelColor[root.look.foreground]
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: PelSpace.xs
            Text {
                objectName: "pel-banner-title"
                visible: root.hasTitle
                Layout.fillWidth: true
                text: root.hasTitle ? root.title : ""
                font: PelFont.headline
                color: PelColor.textPrimary
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Text {
                objectName: "pel-banner-message"
                Layout.fillWidth: true
                text: root.message
                font: PelFont.subheadline
                color: PelColor[PelDesign.bannerMessageColor(root.hasTitle ? root.title : undefined)]
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            PelTextButton {
                objectName: "pel-banner-action"
                visible: root.showsAction
                text: root.showsAction ? root.actionTitle : ""
                textFont: PelFont.styled("subheadline", "semibold")
                textColor: PelColor[root.look.foreground]
                onClicked: if (root.showsAction) root.action()
            }
        }
        T.AbstractButton {
            id: dismiss
            objectName: "pel-banner-dismiss"
            visible: root.showsDismiss
            Layout.alignment: Qt.AlignTop
            implicitWidth: PelSize.minTarget
            implicitHeight: PelSize.minTarget
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Dismiss")
            contentItem: PelSymbol {
                name: "xmark"
                pointSize: 10
                color: PelColor.textSecondary
            }
            onClicked: if (root.showsDismiss) root.dismissAction()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: PelRadius.m
        color: "transparent"
        border.width: 1
        border.color: Qt.alpha(PelColor[root.look.foreground], 0.35)
        antialiasing: true
    }
}
