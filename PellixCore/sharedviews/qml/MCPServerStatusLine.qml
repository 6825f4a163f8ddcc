import QtQuick
import QtQuick.Controls
import Pel
import Pellix.SharedViews

// One MCP server's status in the status centre, followed live; nothing while it has none.
Item {
    id: root
    property alias center: line.center
    property alias serverId: line.serverId
    readonly property string kind: line.kind
    readonly property string text: line.text
    implicitWidth: kind === "" ? 0 : (kind === "discovering" ? discovering.implicitWidth : label.implicitWidth)
    implicitHeight: kind === "" ? 0 : (kind === "discovering" ? discovering.implicitHeight : label.implicitHeight)
    height: implicitHeight
    visible: kind !== ""

    MCPServerStatusLineModel { id: line }

    Row {
        id: discovering
        objectName: "mcp-status-discovering"
        visible: root.kind === "discovering"
        spacing: 6
        Accessible.role: Accessible.StaticText
        Accessible.name: root.text
        BusyIndicator { running: discovering.visible; width: 16; height: 16; anchors.verticalCenter: parent.verticalCenter; Accessible.ignored: true }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            font: PelFont.caption
            color: PelColor.textSecondary
            Accessible.ignored: true
        }
    }

    Row {
        id: label
        objectName: root.kind === "ready" ? "mcp-status-ready" : "mcp-status-failed"
        visible: root.kind === "ready" || root.kind === "failed"
        width: root.width
        spacing: 4
        readonly property color tone: root.kind === "ready" ? PelColor.statusSuccess : PelColor.statusDanger
        Accessible.role: Accessible.StaticText
        Accessible.name: root.text
        PelSymbol {
            name: root.kind === "ready" ? "checkmark.circle.fill" : "xmark.octagon.fill"
            pointSize: PelFont.caption.pixelSize
            color: label.tone
        }
        Text {
            objectName: "mcp-status-text"
            width: Math.max(0, label.width - x)
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.caption
            color: label.tone
            Accessible.ignored: true
        }
    }
}
