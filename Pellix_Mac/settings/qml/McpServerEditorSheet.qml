import QtQuick
import QtQuick.Controls
import Pel

// Adds an MCP server by hand or edits one; Save writes, Cancel writes nothing.
SheetFrame {
    id: root
    property QtObject editor
    signal closed()
    objectName: "mcp-editor-sheet"
    cardWidth: 540; cardHeight: 520
    readonly property string type: editor ? editor.serverType : "http"
    Connections { target: root.editor; function onDismissed() { root.closed() } }
    Flickable {
        anchors.fill: parent
        anchors.bottomMargin: bar.height
        contentHeight: form.implicitHeight + 2 * PelSpace.l
        clip: true
        Column {
            id: form
            x: PelSpace.l; y: PelSpace.l
            width: parent.width - 2 * PelSpace.l
            spacing: PelSpace.s
            Text { text: root.editor ? root.editor.title : ""; font: PelFont.title3; color: PelColor.textPrimary; textFormat: Text.PlainText }
            PelSectionHeader { title: "Server Details" }
            TextField {
                background: PelFieldBackground {}
                objectName: "mcp-editor-name"; width: parent.width; placeholderText: "My MCP server"
                text: root.editor ? root.editor.name : ""; onTextEdited: root.editor.name = text
            }
            ComboBox {
                id: transport
                objectName: "mcp-editor-transport"
                visible: !(root.editor && root.editor.isWebSearch)
                width: parent.width
                textRole: "title"; valueRole: "raw"
                model: [{raw: "http", title: "Streamable HTTP (Remote)"}, {raw: "sse", title: "SSE (Legacy Remote)"},
                        {raw: "stdio", title: "Stdio (Local Command)"}]
                currentIndex: root.type === "http" ? 0 : root.type === "sse" ? 1 : root.type === "stdio" ? 2 : -1
                onActivated: (i) => root.editor.serverType = model[i].raw
            }
            TextField {
                background: PelFieldBackground {}
                objectName: "mcp-editor-url"
                visible: root.type === "http" || root.type === "sse"
                width: parent.width
                placeholderText: root.type === "sse" ? "https://example.com/sse" : "https://example.com/mcp"
                text: root.editor ? root.editor.sseURL : ""; onTextEdited: root.editor.sseURL = text
            }
            TextField {
                background: PelFieldBackground {}
                objectName: "mcp-editor-command"
                visible: root.type === "stdio"; width: parent.width; placeholderText: "npx or python3"
                text: root.editor ? root.editor.command : ""; onTextEdited: root.editor.command = text
            }
            TextField {
                background: PelFieldBackground {}
                objectName: "mcp-editor-arguments"
                visible: root.type === "stdio"; width: parent.width; placeholderText: "space-separated"
                text: root.editor ? root.editor.argumentsString : ""; onTextEdited: root.editor.argumentsString = text
            }
            Column {
                visible: root.type === "http" || root.type === "stdio"
                width: parent.width; spacing: 4; topPadding: 4; bottomPadding: 4
                Text { width: parent.width; wrapMode: Text.WordWrap; text: root.editor ? root.editor.pairsLabel : ""; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                Rectangle {
                    width: parent.width; height: 100; radius: 6
                    color: PelColor.surfaceContent
                    border.color: PelColor.borderHairline; border.width: 1
                    ScrollView {
                        anchors.fill: parent; anchors.margins: 6
                        TextArea {
                            PelWheelRelay {}
                            objectName: "mcp-editor-pairs"
                            enabled: root.editor && !root.editor.isKeychainBusy
                            font.family: "monospace"; font.pixelSize: PelFont.caption.pixelSize
                            text: root.editor ? root.editor.envString : ""
                            textFormat: TextEdit.PlainText
                            onTextChanged: if (root.editor && text !== root.editor.envString) root.editor.envString = text
                        }
                    }
                }
            }
            PelSwitch {
                objectName: "mcp-editor-enabled"
                visible: root.editor && root.editor.isEditing
                text: "Enabled"
                checked: root.editor ? root.editor.isEnabled : true
                onToggled: root.editor.isEnabled = checked
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.textSecondary
                visible: text !== ""
                text: root.editor && root.editor.isWebSearch
                      ? "This is the built-in native Web Search MCP server. Transport details cannot be edited."
                      : root.type === "http" ? "Streamable HTTP is the current MCP remote transport. Enter the server's single MCP endpoint (usually ending in /mcp). If the server needs a key, add it as a header line such as Authorization=Bearer YOUR_TOKEN — headers are stored with this server only."
                      : root.type === "sse" ? "SSE is the older two-endpoint transport (deprecated in the MCP spec). Provide the URL that emits Server-Sent Events; Pellix discovers the POST endpoint automatically. Prefer Streamable HTTP when the server offers it."
                      : root.type === "stdio" ? "For Stdio connections, Pellix will launch the command as a subprocess and communicate over standard input/output. If using npx, pass '-y' in the arguments."
                      : ""
            }
            Text {
                objectName: "mcp-editor-refused"
                visible: root.editor && root.editor.refusedNames.length > 0
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.statusWarning
                text: root.editor ? "Not kept (not allowed for this kind of server): " + root.editor.refusedNames.join(", ") : ""
                textFormat: Text.PlainText
            }
            Text { visible: text !== ""; width: parent.width; wrapMode: Text.WordWrap; text: root.editor ? root.editor.errorText : ""; font: PelFont.caption; color: PelColor.statusDanger; textFormat: Text.PlainText }
        }
    }
    Rectangle {
        id: bar
        anchors.bottom: parent.bottom
        width: parent.width; height: 56
        color: PelColor.surfaceContent
        Row {
            anchors.right: parent.right; anchors.rightMargin: PelSpace.l; anchors.verticalCenter: parent.verticalCenter
            spacing: PelSpace.s
            BusyIndicator {
                objectName: "mcp-editor-keychain-busy"
                running: root.editor && root.editor.isKeychainBusy; visible: running
                width: 24; height: 24; anchors.verticalCenter: parent.verticalCenter
            }
            PelButton { objectName: "mcp-editor-cancel"; role: "secondary"; text: "Cancel"; onClicked: root.editor.cancel() }
            PelButton { objectName: "mcp-editor-save"; text: "Save"; enabled: root.editor && root.editor.canSave; onClicked: root.editor.save() }
        }
    }
}
