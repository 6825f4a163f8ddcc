import QtQuick
import Pel

// The configured MCP servers with their live status.
Item {
    id: root
    property var servers
    objectName: "settings-mcp"
    Component.onCompleted: if (servers && servers.reload) servers.reload()
    Column {
        x: PelSpace.xl; y: PelSpace.xl
        width: parent.width - 2 * PelSpace.xl
        spacing: PelSpace.s
        Text { text: "MCP Servers"; font: PelFont.title2; color: PelColor.textPrimary }
        Repeater {
            model: root.servers
            delegate: Rectangle {
                required property int index
                required property string name
                required property string detail
                required property string status
                required property string statusKind
                required property bool needsApproval
                objectName: "mcp-row-" + index
                width: parent.width; height: rowColumn.implicitHeight + 2 * PelSpace.s; radius: PelRadius.m
                color: PelColor.surfaceInset
                Column {
                    id: rowColumn
                    x: PelSpace.m; y: PelSpace.s
                    width: parent.width - 2 * PelSpace.m
                    spacing: 4
                    Text { text: name; font: PelFont.callout; color: PelColor.textPrimary }
                    Text { visible: detail !== ""; text: detail; font: PelFont.caption; color: PelColor.textSecondary }
                    Text {
                        visible: needsApproval
                        text: "Not yet approved on this computer: approve its command before it runs."
                        font: PelFont.caption; color: PelColor.statusWarning
                    }
                    Text {
                        visible: status !== ""
                        text: status; font: PelFont.caption
                        color: statusKind === "ready" ? PelColor.statusSuccess : statusKind === "failed" ? PelColor.statusDanger : PelColor.textSecondary
                    }
                }
            }
        }
    }
}
