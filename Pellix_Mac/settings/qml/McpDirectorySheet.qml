import QtQuick
import QtQuick.Controls
import Pel
import Pellix.SharedViews

// The curated MCP servers by category, each installed with one button.
SheetFrame {
    id: root
    property var directory
    property var connectors
    property var statusCenter: null
    property QtObject editor: null
    property bool showingConnectors: false
    signal closed()
    objectName: "mcp-directory-sheet"
    cardWidth: 560; cardHeight: 560
    Item {
        anchors.fill: parent
        Row {
            id: header
            x: PelSpace.l; y: PelSpace.m
            width: parent.width - 2 * PelSpace.l
            Text { width: parent.width - done.width; text: root.showingConnectors ? "Connectors" : "MCP Directory"; font: PelFont.title3; color: PelColor.textPrimary; textFormat: Text.PlainText }
            PelButton {
                id: done
                objectName: "mcp-directory-done"; role: "secondary"
                text: root.showingConnectors ? "Back" : "Done"
                onClicked: root.showingConnectors ? root.showingConnectors = false : root.closed()
            }
        }
        ListView {
            id: list
            visible: !root.showingConnectors
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: PelSpace.l }
            clip: true
            spacing: 4
            model: root.directory
            header: Column {
                width: list.width
                bottomPadding: PelSpace.m
                PelTextButton { objectName: "mcp-directory-connectors"; text: "One-tap connectors ›"; textFont: PelFont.callout; onClicked: root.showingConnectors = true }
                Text { width: parent.width; wrapMode: Text.WordWrap; text: "Hosted servers with sign-in in your browser where the service needs it."; font: PelFont.caption; color: PelColor.textSecondary }
            }
            section.property: "category"
            // The category as the catalogue names it, not upper-cased.
            section.delegate: Text {
                textFormat: Text.PlainText
                required property string section
                width: list.width; topPadding: PelSpace.s
                text: section; font.pixelSize: PelFont.footnote.pixelSize; font.weight: Font.DemiBold; color: PelColor.textSecondary
            }
            delegate: Item {
                required property int index
                required property string name
                required property string summary
                required property string icon
                required property string maintainer
                required property string needs
                required property bool installed
                objectName: "mcp-directory-row-" + index
                width: list.width
                height: texts.implicitHeight + 4
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (installed) root.editor = root.directory.editorFor(index)
                }
                Row {
                    y: 2
                    width: parent.width
                    spacing: 12
                    PelSymbol { width: 26; name: PelDesign.symbol(icon) !== "" ? icon : "wrench.and.screwdriver"; color: PelColor.accentFill; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        id: texts
                        width: parent.width - 26 - 80 - 24
                        spacing: 2
                        Text { width: parent.width; wrapMode: Text.WordWrap; text: name; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        Text { visible: maintainer !== ""; width: parent.width; wrapMode: Text.WordWrap; text: maintainer; font.pixelSize: PelFont.caption.pixelSize; font.weight: Font.DemiBold; color: PelColor.statusWarning; textFormat: Text.PlainText }
                        Text { width: parent.width; wrapMode: Text.WordWrap; text: summary; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                        Text { visible: needs !== ""; width: parent.width; wrapMode: Text.WordWrap; text: needs; font: PelFont.caption; color: PelColor.textTertiary; textFormat: Text.PlainText }
                    }
                    Item {
                        width: 80; height: 28; anchors.verticalCenter: parent.verticalCenter
                        PelSymbol { visible: installed; anchors.centerIn: parent; name: "checkmark.circle.fill"; color: PelColor.statusSuccess }
                        PelButton {
                            objectName: "mcp-directory-install-" + index
                            visible: !installed; anchors.centerIn: parent
                            role: "secondary"; text: "Install"
                            onClicked: root.directory.install(index)
                        }
                    }
                }
            }
        }
        ListView {
            id: connectorList
            objectName: "mcp-connectors-list"
            visible: root.showingConnectors
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: PelSpace.l }
            clip: true
            spacing: 6
            model: root.connectors ? root.connectors.rows : []
            header: Text {
                textFormat: Text.PlainText
                width: connectorList.width; bottomPadding: PelSpace.s
                text: "One-tap connectors"; font.pixelSize: PelFont.footnote.pixelSize; font.weight: Font.DemiBold; color: PelColor.textSecondary
            }
            footer: Column {
                width: connectorList.width
                topPadding: PelSpace.s
                spacing: PelSpace.s
                Text {
                    textFormat: Text.PlainText
                    width: parent.width; wrapMode: Text.WordWrap
                    text: root.connectors ? root.connectors.footer : ""; font: PelFont.caption; color: PelColor.textSecondary
                }
                Text {
                    objectName: "mcp-connectors-message"
                    textFormat: Text.PlainText
                    visible: root.connectors && root.connectors.hasMessage
                    width: parent.width; wrapMode: Text.WordWrap
                    text: root.connectors ? root.connectors.message : ""; font: PelFont.callout; color: PelColor.textPrimary
                }
            }
            delegate: Item {
                required property var modelData
                required property int index
                objectName: "mcp-connector-row-" + modelData.id
                width: connectorList.width
                height: Math.max(connectorTexts.implicitHeight, 44) + 4
                Row {
                    width: parent.width
                    spacing: 12
                    PelSymbol { width: 28; name: modelData.systemImage; color: PelColor.accentFill; anchors.verticalCenter: parent.verticalCenter; Accessible.ignored: true }
                    Column {
                        id: connectorTexts
                        width: parent.width - 28 - 80 - 24
                        spacing: 2
                        Text { text: modelData.name; font.pixelSize: PelFont.body.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        Text { width: parent.width; wrapMode: Text.WordWrap; text: modelData.summary; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                        Text { width: parent.width; wrapMode: Text.WordWrap; text: modelData.signInLine; font: PelFont.caption2; color: PelColor.textSecondary; textFormat: Text.PlainText }
                        MCPServerStatusLine {
                            objectName: "mcp-connector-status-" + modelData.id
                            visible: modelData.added
                            width: parent.width
                            center: root.statusCenter
                            serverId: modelData.serverId
                        }
                        McpSignInSection {
                            objectName: "mcp-connector-signin-" + modelData.id
                            width: parent.width
                            compact: true
                            section: modelData.added && root.connectors ? root.connectors.signInSection(modelData.serverId) : null
                        }
                    }
                    Item {
                        width: 80; height: 44; anchors.verticalCenter: parent.verticalCenter
                        Row {
                            visible: modelData.added
                            anchors.centerIn: parent
                            spacing: 4
                            PelSymbol { name: "checkmark.circle.fill"; color: PelColor.statusSuccess }
                            Text { text: "Added"; font: PelFont.caption; color: PelColor.statusSuccess; textFormat: Text.PlainText }
                        }
                        PelButton {
                            objectName: "mcp-connector-add-" + modelData.id
                            visible: !modelData.added; anchors.centerIn: parent
                            role: "secondary"; text: "Add"
                            Accessible.name: modelData.addLabel
                            onClicked: root.connectors.add(modelData.id)
                        }
                    }
                }
            }
        }
        Rectangle {
            objectName: "mcp-directory-toast"
            visible: root.directory && root.directory.toast !== ""
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom; anchors.bottomMargin: PelSpace.l
            width: Math.min(toast.implicitWidth + 16, parent.width - 2 * PelSpace.l)
            height: toast.implicitHeight + 16
            radius: height / 2
            color: PelColor.surfaceContent
            border.color: PelColor.borderHairline
            Text {
                id: toast
                textFormat: Text.PlainText
                anchors.centerIn: parent
                width: parent.width - 16; wrapMode: Text.WordWrap; horizontalAlignment: Text.AlignHCenter
                text: root.directory ? root.directory.toast : ""; font: PelFont.caption; color: PelColor.textPrimary
            }
        }
    }
    Rectangle {
        objectName: "mcp-connector-token-sheet"
        anchors.fill: parent
        visible: root.connectors !== undefined && root.connectors !== null && root.connectors.tokenSheetOpen
        color: PelColor.surfaceCanvas
        Column {
            x: PelSpace.l; y: PelSpace.m
            width: parent.width - 2 * PelSpace.l
            spacing: PelSpace.m
            Text { text: root.connectors ? root.connectors.tokenSheetTitle : ""; font: PelFont.title3; color: PelColor.textPrimary; textFormat: Text.PlainText }
            Text { text: "Personal access token"; font: PelFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
            TextField {
                objectName: "mcp-connector-token"
                background: PelFieldBackground {}
                width: parent.width; height: 44
                echoMode: TextInput.Password
                text: root.connectors ? root.connectors.token : ""
                onTextEdited: root.connectors.token = text
            }
            Text {
                width: parent.width; wrapMode: Text.WordWrap
                text: root.connectors ? root.connectors.tokenFooter : ""; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText
            }
            Row {
                spacing: PelSpace.s
                PelButton { objectName: "mcp-connector-token-cancel"; role: "secondary"; text: "Cancel"; onClicked: root.connectors.cancelToken() }
                PelButton { objectName: "mcp-connector-token-add"; text: "Add"; enabled: root.connectors && root.connectors.canAddToken; onClicked: root.connectors.addToken() }
            }
        }
    }
    McpServerEditorSheet {
        anchors.fill: parent
        visible: root.editor !== null
        editor: root.editor
        onClosed: root.editor = null
    }
}
