import QtQuick
import Pel

// The configured MCP servers, by name.
Item {
    id: root
    property var servers: []
    objectName: "settings-mcp"
    Column {
        x: PelSpace.xl; y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        spacing: PelSpace.s
        Text { text: "MCP Servers"; font: PelFont.title2; color: PelColor.textPrimary }
        Repeater {
            model: root.servers
            delegate: Rectangle {
                required property var modelData
                width: parent.width; height: 44; radius: PelRadius.m
                color: PelColor.surfaceInset
                Column {
                    x: PelSpace.m; anchors.verticalCenter: parent.verticalCenter
                    Text { text: modelData.name; font: PelFont.callout; color: PelColor.textPrimary }
                    Text { text: modelData.detail; font: PelFont.caption; color: PelColor.textSecondary }
                }
            }
        }
        Text {
            visible: root.servers.length === 0
            text: "No MCP servers yet."
            font: PelFont.callout; color: PelColor.textSecondary
        }
    }
}
