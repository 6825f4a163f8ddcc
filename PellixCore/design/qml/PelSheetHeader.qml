import QtQuick
import QtQuick.Layouts
import Pel

// A sheet's title, optional subtitle and close button, the button on the title's baseline.
Item {
    id: root
    property string title
    property var subtitle
    property string closeTitle
    property var closeAction
    readonly property bool hasSubtitle: subtitle !== undefined && subtitle !== null
    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: texts.implicitWidth + close.implicitWidth + 8 + 2 * PelSpace.l
    implicitHeight: PelSpace.m + Math.max(texts.implicitHeight, close.y - PelSpace.m + close.height)

    Column {
        id: texts
        x: PelSpace.l
        y: PelSpace.m
        width: Math.max(0, root.width - 2 * PelSpace.l - close.width - 8)
        spacing: PelSpace.xxs
        Text {
            id: titleText
            objectName: "pel-sheet-header-title"
            width: parent.width
            text: root.title
            font: PelFont.title3
            color: PelColor.textPrimary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
            Accessible.name: root.title
        }
        Text {
            objectName: "pel-sheet-header-subtitle"
            visible: root.hasSubtitle
            width: parent.width
            text: root.hasSubtitle ? root.subtitle : ""
            font: PelFont.footnote
            color: PelColor.textSecondary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
    PelTextButton {
        id: close
        objectName: "pel-sheet-header-close"
        anchors.right: parent.right
        anchors.rightMargin: PelSpace.l
        y: texts.y + titleText.y + titleText.baselineOffset - baselineOffset
        text: root.closeTitle
        textFont: PelFont.headline
        textColor: PelColor.textLink
        onClicked: if (typeof root.closeAction === "function") root.closeAction()
    }
}
