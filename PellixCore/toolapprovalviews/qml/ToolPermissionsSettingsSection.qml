import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ToolApproval

// The tool permissions section: the ask-every switch and the remembered answers with their revokes.
Column {
    id: root
    required property ToolPermissionsSettingsModel model
    objectName: "tool-permissions-section"
    spacing: 8

    Text { text: qsTr("Tool permissions"); font: PelFont.headline; color: PelColor.textPrimary }
    PelSwitch {
        objectName: "tool-permissions-ask-every"
        text: qsTr("Ask before every tool")
        checked: root.model.askEvery
        onToggled: root.model.askEvery = checked
    }
    Text {
        objectName: "tool-permissions-empty"
        visible: root.model.showsEmptyLine
        text: qsTr("No tools or servers are set to always run.")
        font: PelFont.footnote
        color: PelColor.textSecondary
    }
    Repeater {
        model: root.model.allowedServers
        delegate: Item {
            required property var modelData
            width: root.width
            height: Math.max(names.implicitHeight, stopServer.implicitHeight)
            Column {
                id: names
                spacing: 2
                anchors.verticalCenter: parent.verticalCenter
                Text { text: modelData.title; font: PelFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
                Text { text: qsTr("Connected server"); font: PelFont.caption; color: PelColor.textSecondary }
            }
            PelButton {
                id: stopServer
                objectName: "tool-permissions-revoke-server-" + modelData.id
                anchors.right: parent.right
                text: qsTr("Stop allowing")
                role: "destructive"
                Accessible.name: modelData.accessibleLabel
                onClicked: root.model.revokeServer(modelData.id)
            }
        }
    }
    Repeater {
        model: root.model.allowed
        delegate: Item {
            required property var modelData
            width: root.width
            height: stopTool.implicitHeight
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.displayName
                font: PelFont.body
                color: PelColor.textPrimary
                textFormat: Text.PlainText
            }
            PelButton {
                id: stopTool
                objectName: "tool-permissions-revoke-tool-" + modelData.name
                anchors.right: parent.right
                text: qsTr("Stop allowing")
                role: "destructive"
                Accessible.name: modelData.accessibleLabel
                onClicked: root.model.revokeTool(modelData.name)
            }
        }
    }
    Text {
        width: root.width
        wrapMode: Text.Wrap
        text: qsTr("Tools that change something, read private information, contact the web or come from a connected server ask first. Simple tools such as the calculator run without asking unless you turn this on. These choices are kept on this device only. A tool you always allow still asks if private information was read earlier in the same conversation and the tool then sends data over the internet.")
        font: PelFont.footnote
        color: PelColor.textSecondary
    }
}
