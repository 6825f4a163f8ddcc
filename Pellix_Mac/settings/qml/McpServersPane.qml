import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.SharedViews

// The configured MCP servers with their live status, their actions, the editor, the directory
// and the start-up time-out of local servers.
Item {
    id: root
    property var servers
    property var directory
    property var connectors
    property QtObject editor: null
    property bool showingDirectory: false
    objectName: "settings-mcp"
    Component.onCompleted: if (servers && servers.reload) servers.reload()

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * PelSpace.xl
        clip: true
        Column {
            id: column
            x: PelSpace.xl; y: PelSpace.xl
            width: parent.width - 2 * PelSpace.xl
            spacing: PelSpace.s
            Text { text: "MCP Servers"; font: PelFont.title2; color: PelColor.textPrimary; bottomPadding: PelSpace.s }
            PelSectionHeader { title: "Tools & Integrations (MCP)" }
            Repeater {
                model: root.servers
                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string name
                    required property string serverType
                    required property string detail
                    required property string serverId
                    required property string statusKind
                    required property bool needsApproval
                    required property bool isEnabled
                    required property bool isWebSearch
                    required property string maintainer
                    required property string deprecation
                    required property string commandLine
                    required property string fingerprint
                    required property bool approving
                    objectName: "mcp-row-" + index
                    width: column.width
                    height: rowColumn.implicitHeight + 2 * PelSpace.s
                    radius: PelRadius.m
                    color: PelColor.surfaceInset
                    Column {
                        id: rowColumn
                        x: PelSpace.m; y: PelSpace.s
                        width: parent.width - 2 * PelSpace.m
                        spacing: 4
                        Item {
                            width: parent.width
                            height: head.implicitHeight
                            MouseArea { anchors.fill: parent; onClicked: root.editor = root.servers.editorFor(row.index) }
                            Row {
                                id: head
                                width: parent.width
                                spacing: PelSpace.s
                                PelSymbol { width: 24; name: row.isWebSearch ? "globe" : "wrench.and.screwdriver"; color: PelColor.chart1; anchors.verticalCenter: parent.verticalCenter }
                                Column {
                                    width: parent.width - 24 - 8 - 2 * PelSpace.s
                                    spacing: 2
                                    Text { text: row.name; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                    Text { text: row.serverType; font: PelFont.caption2; color: PelColor.textSecondary; textFormat: Text.PlainText }
                                }
                                Rectangle { width: 8; height: 8; radius: 4; anchors.verticalCenter: parent.verticalCenter; color: row.isEnabled ? PelColor.statusSuccess : PelColor.textTertiary }
                            }
                        }
                        Text { visible: row.detail !== "" && !row.needsApproval; width: parent.width; elide: Text.ElideMiddle; text: row.detail; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                        Text { visible: row.maintainer !== ""; text: row.maintainer; font.pixelSize: PelFont.caption.pixelSize; font.weight: Font.DemiBold; color: PelColor.statusWarning; textFormat: Text.PlainText }
                        Text { visible: row.deprecation !== ""; width: parent.width; wrapMode: Text.WordWrap; text: "⚠ " + row.deprecation; font: PelFont.caption; color: PelColor.statusWarning; textFormat: Text.PlainText }

                        // The approval card, in place of any status while the command is not approved here.
                        Rectangle {
                            visible: row.needsApproval
                            width: parent.width
                            height: visible ? card.implicitHeight + 2 * PelSpace.s : 0
                            radius: PelRadius.s
                            color: Qt.alpha(PelColor.statusWarning, 0.1)
                            MCPStdioApprovalCard {
                                id: card
                                x: PelSpace.s; y: PelSpace.s
                                width: parent.width - 2 * PelSpace.s
                                commandLine: row.commandLine
                                busy: row.approving
                                onTrustAndStart: root.servers.trustAndStart(row.index, row.fingerprint)
                            }
                        }
                        MCPServerStatusLine {
                            objectName: "mcp-status-" + row.index
                            visible: !row.needsApproval && kind !== ""
                            width: parent.width
                            center: root.servers ? root.servers.statusCenter : null
                            serverId: row.serverId
                        }
                        PelTextButton {
                            objectName: "mcp-retry-" + row.index
                            visible: !row.needsApproval && row.statusKind === "failed"
                            text: "Retry"; textFont: PelFont.caption
                            onClicked: root.servers.rediscover(row.index)
                        }
                        PelTextButton {
                            objectName: "mcp-test-" + row.index
                            visible: !row.needsApproval && row.statusKind === "untested" && !row.isWebSearch
                            text: "Test connection"; textFont: PelFont.caption
                            onClicked: root.servers.rediscover(row.index)
                        }
                        McpSignInSection {
                            objectName: "mcp-signin-" + row.index
                            width: parent.width
                            section: row.serverType === "HTTP" && root.servers ? root.servers.signInSection(row.serverId) : null
                        }
                        PelTextButton {
                            objectName: "mcp-delete-" + row.index
                            text: "Delete"; textFont: PelFont.caption; textColor: PelColor.statusDanger
                            onClicked: root.servers.remove(row.index)
                        }
                    }
                }
            }
            PelTextButton { objectName: "mcp-add"; text: "Add MCP Server"; symbol: "plus.circle.fill"; textFont: PelFont.callout; onClicked: root.editor = root.servers.editorFor(-1) }
            PelTextButton {
                objectName: "mcp-browse"; text: "Browse Directory"; textFont: PelFont.callout
                onClicked: { root.directory.reload(); root.showingDirectory = true }
            }
            // The label gives way to the steppers in a narrow pane: it wraps rather than pushing them out.
            RowLayout {
                width: parent.width
                spacing: PelSpace.s
                Text {
                    objectName: "mcp-timeout-label"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    wrapMode: Text.Wrap
                    text: root.servers ? root.servers.startupTimeoutLabel : ""
                    textFormat: Text.PlainText
                    font: PelFont.callout; color: PelColor.textPrimary
                }
                PelButton { objectName: "mcp-timeout-down"; role: "secondary"; text: "−"; onClicked: root.servers.stepStartupTimeout(false) }
                PelButton { objectName: "mcp-timeout-up"; role: "secondary"; text: "+"; onClicked: root.servers.stepStartupTimeout(true) }
            }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.textSecondary
                text: "Add external MCP servers (Streamable HTTP, SSE or local Stdio) to give agents tools and resources."
            }
        }
    }
    McpServerEditorSheet {
        anchors.fill: parent
        visible: root.editor !== null
        editor: root.editor
        onClosed: root.editor = null
    }
    McpDirectorySheet {
        anchors.fill: parent
        visible: root.showingDirectory
        directory: root.directory
        connectors: root.connectors
        statusCenter: root.servers ? root.servers.statusCenter : null
        onClosed: {
            root.directory.closed()
            root.showingDirectory = false
            root.servers.reload()
        }
    }
}
