import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Above the composer: the connected servers' prompts and resources, the slash suggestions, the
// attached resources as chips, and the sheet for a prompt's missing arguments. Takes no space
// without an enabled remote server. All server texts are plain text.
ColumnLayout {
    id: root
    required property var bar
    objectName: "mcp-extras-bar"
    visible: root.bar.shown
    spacing: 6

    PelBanner {
        objectName: "mcp-extras-error"
        visible: root.bar.error.length > 0
        Layout.fillWidth: true
        status: "danger"
        message: root.bar.error
        dismissAction: () => root.bar.dismissError()
    }

    Text {
        objectName: "mcp-extras-no-match"
        visible: text.length > 0
        Layout.fillWidth: true
        text: root.bar.noMatchText
        textFormat: Text.PlainText
        font: PelFont.caption
        color: PelColor.textSecondary
    }

    Repeater {
        model: root.bar.suggestions
        delegate: AbstractButton {
            required property var modelData
            objectName: "mcp-suggestion-" + modelData.id
            Layout.fillWidth: true
            implicitHeight: Math.max(44, suggestionRow.implicitHeight)
            Accessible.name: modelData.accessibleName
            onClicked: root.bar.choosePrompt(modelData.id)
            contentItem: RowLayout {
                id: suggestionRow
                spacing: 8
                // A prompt is typed after "/": the mark is that slash in a ring, not a "no" sign.
                Rectangle {
                    objectName: "mcp-suggestion-slash"
                    implicitWidth: 20; implicitHeight: 20; radius: 10
                    color: "transparent"
                    border.width: 1.5; border.color: PelColor.accentFill
                    Accessible.ignored: true
                    Text {
                        anchors.centerIn: parent
                        text: "\u002f"  // the slash, written so the plain-text check reads it as a literal
                        textFormat: Text.PlainText
                        font.pixelSize: 13; font.bold: true
                        color: PelColor.accentFill
                    }
                }
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: modelData.headline
                        textFormat: Text.PlainText
                        font.family: PelFont.callout.family
                        font.pointSize: PelFont.callout.pointSize
                        font.weight: Font.DemiBold
                        color: PelColor.textPrimary
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.subtitle
                        textFormat: Text.PlainText
                        font: PelFont.caption
                        color: PelColor.textSecondary
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    Flickable {
        objectName: "mcp-extras-chips"
        visible: root.bar.chips.length > 0
        Layout.fillWidth: true
        implicitHeight: chipRow.implicitHeight
        contentWidth: chipRow.implicitWidth
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        Row {
            id: chipRow
            spacing: PelSpace.s
            Repeater {
                model: root.bar.chips
                delegate: Rectangle {
                    required property var modelData
                    objectName: "mcp-chip"
                    implicitWidth: chipContent.implicitWidth + 10
                    implicitHeight: 44
                    radius: height / 2
                    color: PelColor.surfaceElevated
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.name
                    Accessible.description: "Sent with your next message as outside data, not as instructions"
                    RowLayout {
                        id: chipContent
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        PelSymbol { name: "doc.text"; pointSize: 11; color: PelColor.textSecondary }
                        Text {
                            text: modelData.name
                            textFormat: Text.PlainText
                            font: PelFont.caption
                            color: PelColor.textPrimary
                            maximumLineCount: 1
                        }
                        PelIconButton {
                            objectName: "mcp-chip-remove"
                            systemImage: "xmark.circle.fill"
                            label: modelData.removeLabel
                            onClicked: root.bar.removeChip(modelData.id)
                        }
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        AbstractButton {
            id: menuButton
            objectName: "mcp-extras-menu-button"
            implicitHeight: Math.max(44, menuLabel.implicitHeight)
            implicitWidth: menuLabel.implicitWidth
            Accessible.name: "Connector prompts and resources"
            Accessible.description: "Insert a prompt or attach a resource from a connected server"
            onClicked: extrasMenu.popup(menuButton, 0, menuButton.height)
            contentItem: RowLayout {
                id: menuLabel
                spacing: 4
                PelSymbol { name: "puzzlepiece.extension"; pointSize: 11; color: PelColor.textSecondary }
                Text {
                    text: "Connectors"
                    textFormat: Text.PlainText
                    font.family: PelFont.caption.family
                    font.pointSize: PelFont.caption.pointSize
                    font.weight: Font.DemiBold
                    color: PelColor.textSecondary
                }
            }
        }
        Item { Layout.fillWidth: true }
    }

    ChatMenu {
        id: extrasMenu
        objectName: "mcp-extras-menu"
        // Room for a prompt's or resource's name with its server's.
        width: 360
        entries: {
            const rows = []
            const item = (label, action, arg) => ({ kind: "action", label: label, symbol: "", enabled: true,
                                                    checked: false, action: action, arg: arg })
            if (root.bar.menuEmptyText.length > 0)
                rows.push({ kind: "item", label: root.bar.menuEmptyText, symbol: "", enabled: false, checked: false, action: "", arg: "" })
            if (root.bar.menuPrompts.length > 0) {
                rows.push({ kind: "caption", label: "Prompts (or type /)", symbol: "", enabled: false, checked: false, action: "", arg: "" })
                for (const p of root.bar.menuPrompts) rows.push(item(p.title, "mcp-prompt", p.id))
            }
            if (root.bar.menuResources.length > 0) {
                rows.push({ kind: "caption", label: "Attach to your next message", symbol: "", enabled: false, checked: false, action: "", arg: "" })
                for (const r of root.bar.menuResources) rows.push(item(r.title, "mcp-resource", r.id))
            }
            rows.push({ kind: "divider", label: "", symbol: "", enabled: false, checked: false, action: "", arg: "" })
            rows.push(item("Refresh", "mcp-refresh", ""))
            return rows
        }
        onChosen: (entry) => {
            if (entry.action === "mcp-prompt") root.bar.choosePrompt(entry.arg)
            else if (entry.action === "mcp-resource") root.bar.attachResource(entry.arg)
            else if (entry.action === "mcp-refresh") root.bar.refresh()
        }
    }

    Dialog {
        objectName: "mcp-arguments-sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 420
        height: Math.max(260, implicitHeight)
        padding: 16
        modal: true
        visible: root.bar.argumentsOpen
        header: PelDialogTitle { text: root.bar.argumentsTitle }
        onClosed: root.bar.cancelArguments()
        contentItem: ColumnLayout {
            spacing: 12
            Repeater {
                model: root.bar.arguments
                delegate: ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        Layout.fillWidth: true
                        text: modelData.label
                        textFormat: Text.PlainText
                        font: PelFont.callout
                        color: PelColor.textPrimary
                    }
                    TextField {
                        objectName: "mcp-argument-" + modelData.name
                        Layout.fillWidth: true
                        background: PelFieldBackground {}
                        color: PelColor.textPrimary
                        implicitHeight: Math.max(44, contentHeight + topPadding + bottomPadding)
                        text: modelData.value
                        Accessible.name: modelData.label
                        onTextEdited: root.bar.setArgumentValue(modelData.name, text)
                    }
                    Text {
                        visible: modelData.description.length > 0
                        Layout.fillWidth: true
                        text: modelData.description
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.caption
                        color: PelColor.textSecondary
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                PelButton { objectName: "mcp-arguments-cancel"; role: "secondary"; text: "Cancel"; onClicked: root.bar.cancelArguments() }
                PelButton {
                    objectName: "mcp-arguments-insert"
                    text: "Insert"
                    enabled: root.bar.insertEnabled
                    onClicked: root.bar.insertArguments()
                }
            }
        }
    }
}
