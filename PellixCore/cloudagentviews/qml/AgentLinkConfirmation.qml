import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.CloudAgentViews

// The one way an address from agent text opens: its host and full address, then Open or Cancel.
Popup {
    id: root
    objectName: "agents.link.confirm"
    property AgentMarkdownModel model
    visible: model !== null && model.hasPending
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 420
    height: Math.max(300, implicitHeight)
    padding: 16
    onClosed: if (model && model.hasPending) model.cancelPending()
    background: Rectangle { color: PelColor.surfaceCanvas; radius: PelRadius.m; border.color: PelColor.borderHairline }
    contentItem: ColumnLayout {
        spacing: 16
        Text { Layout.fillWidth: true; text: root.model ? root.model.linkTitle : ""; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
        Text {
            objectName: "agents.link.host"
            Layout.fillWidth: true
            text: root.model ? root.model.pendingHost : ""
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font: PelFont.title3
            color: PelColor.textPrimary
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: url.implicitHeight + 20
            radius: 10
            color: PelColor.codeBg
            TextEdit {
                id: url
                objectName: "agents.link.url"
                x: 10; y: 10
                width: parent.width - 20
                text: root.model ? root.model.pendingUrl : ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                readOnly: true
                selectByMouse: true
                font: PelFont.monoBody
                color: PelColor.textPrimary
            }
        }
        PlusNote { Layout.fillWidth: true; text: root.model ? root.model.linkNote : "" }
        Item { Layout.fillHeight: true }
        PelButton { objectName: "agents.link.open"; Layout.fillWidth: true; role: "primary"; text: root.model ? root.model.openTitle : ""; onClicked: root.model.openPending() }
        PelButton { objectName: "agents.link.cancel"; Layout.fillWidth: true; role: "secondary"; text: root.model ? root.model.cancelTitle : ""; onClicked: root.model.cancelPending() }
    }
}
