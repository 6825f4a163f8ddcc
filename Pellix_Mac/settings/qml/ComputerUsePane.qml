import QtQuick
import QtQuick.Controls
import Pel

// Computer use: the switch, the accessibility state, the per-app rules and the action budget.
// Every decision is the view model's; this only lays it out.
Item {
    id: root
    property QtObject settings
    objectName: "settings-computer-use"

    component AppList: Column {
        id: list
        property string heading
        property var entries: []
        property string kind  // "allowed" or "blocked"
        width: parent.width
        spacing: 4
        Text { text: list.heading; font.pixelSize: PelFont.caption.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
        Repeater {
            model: list.entries
            delegate: Row {
                required property string modelData
                spacing: PelSpace.s
                Text { text: modelData; font: PelFont.mono; color: PelColor.textPrimary; width: Math.min(320, list.width - 40); wrapMode: Text.WrapAnywhere; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
                PelIconButton {
                    systemImage: "minus.circle"
                    label: "Remove " + modelData
                    objectName: "computer-use-remove-" + list.kind + "-" + modelData
                    onClicked: list.kind === "allowed" ? root.settings.removeAllowed(modelData) : root.settings.removeBlocked(modelData)
                }
            }
        }
        // The buttons go below the field when the pane is too narrow for all three.
        Flow {
            width: list.width
            spacing: PelSpace.s
            TextField {
                background: PelFieldBackground {}
                id: entry
                objectName: "computer-use-entry-" + list.kind
                width: 240
                placeholderText: "Application id"
                text: list.kind === "allowed" ? root.settings.newAllowed : root.settings.newBlocked
                onTextEdited: list.kind === "allowed" ? root.settings.newAllowed = text : root.settings.newBlocked = text
            }
            PelButton {
                role: "secondary"; text: "Add"
                onClicked: list.kind === "allowed" ? root.settings.addAllowed() : root.settings.addBlocked()
            }
            PelButton {
                role: "secondary"
                text: root.settings.lastAppTitle
                enabled: root.settings.hasLastApp
                ToolTip.visible: hovered
                ToolTip.text: "Adds the app you were using before you opened Pellix's settings"
                onClicked: list.kind === "allowed" ? root.settings.addLastAppToAllowed() : root.settings.addLastAppToBlocked()
            }
        }
    }

    // Built once the view model is there (the panes' properties may arrive after the pane).
    Loader {
        anchors.fill: parent
        active: root.settings !== null
        sourceComponent: content
    }

    Component {
        id: content
    Flickable {
        contentHeight: body.height + 2 * PelSpace.xl
        clip: true
        Column {
            id: body
            x: PelSpace.xl; y: PelSpace.xl
            width: root.width - 2 * PelSpace.xl
            spacing: PelSpace.m
            Text { text: "Computer Use"; font: PelFont.title2; color: PelColor.textPrimary }

            Text { text: "Computer Use"; font: PelFont.headline; color: PelColor.textPrimary }
            PelSwitch {
                objectName: "computer-use-enabled"
                text: "Let Pellix use this computer"
                checked: root.settings.enabled
                onToggled: root.settings.enabled = checked
            }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.textSecondary
                text: "When on, an Autonomous Agent or a chat can look at the frontmost app's controls and click, type, choose menu items and run your own programs from the Shortcuts folder in Pellix's data folder. In a chat, every action that changes something is shown to you in an approval window first (all the actions of one reply together) unless the app is on your allow-list; in an Autonomous Agent run the run pauses for the same approval. While it works, a \"Computer Use is active\" indicator stays on screen with a Stop button. Only offered while accessibility is switched on for this desktop."
            }
            Text {
                visible: root.settings.shortcutNote.length > 0
                objectName: "computer-use-shortcut-note"
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.statusWarning
                text: root.settings.shortcutNote
                textFormat: Text.PlainText
            }

            Text { text: "Permissions"; font: PelFont.headline; color: PelColor.textPrimary }
            Row {
                spacing: PelSpace.m
                PelSymbol {
                    name: root.settings.trusted ? "checkmark.circle.fill" : "xmark.circle"
                    color: root.settings.trusted ? PelColor.statusSuccess : PelColor.statusDanger
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "computer-use-trust"
                    text: root.settings.trustLabel; font: PelFont.body; color: PelColor.textPrimary
                    anchors.verticalCenter: parent.verticalCenter
                }
                PelButton { visible: !root.settings.trusted; role: "secondary"; text: "Grant…"; onClicked: root.settings.requestTrust() }
            }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.textSecondary
                text: "Needed to read an app's buttons and fields and to press them. On this desktop it is the accessibility bus (assistive technologies in the accessibility settings); \"Grant…\" switches it on."
            }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.textSecondary
                text: "The screen is only captured if an agent asks for a screenshot (canvas apps, images); the screenshot is described by an on-device model and never leaves this computer unless your agent's model is a cloud model."
            }

            Text { text: "Per-app rules"; font: PelFont.headline; color: PelColor.textPrimary }
            AppList { heading: "Always allow (no review) in"; entries: root.settings.allowed; kind: "allowed" }
            AppList { heading: "Never act in"; entries: root.settings.blocked; kind: "blocked" }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.textSecondary
                text: "Use application ids: the name of the app's desktop file without \".desktop\" (org.gnome.Nautilus, org.gnome.Calculator). \"Never\" wins over \"Always allow\". Password fields are never typed into anywhere."
            }

            Text { text: "Limits"; font: PelFont.headline; color: PelColor.textPrimary }
            // The spin box goes below its label when the pane is too narrow for both.
            Flow {
                width: parent.width
                spacing: PelSpace.m
                Text {
                    width: Math.min(implicitWidth, parent.width); height: Math.max(implicitHeight, budget.height)
                    wrapMode: Text.WordWrap; verticalAlignment: Text.AlignVCenter
                    text: root.settings.budgetLabel; font: PelFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText
                }
                SpinBox {
                    id: budget
                    objectName: "computer-use-budget"
                    from: 5; to: 200; stepSize: 5
                    value: root.settings.budget
                    onValueModified: root.settings.budget = value
                }
            }
            Text {
                width: parent.width; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.textSecondary
                objectName: "computer-use-kill-hint"
                text: root.settings.killSwitchHint
                textFormat: Text.PlainText
            }
        }
    }
    }
}
