import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pel
import Pellix.DataPortability

// "Back up everything": the choices, the running export, the file ready to save, or why not.
FreeSheet {
    id: root
    property BackupExportViewModel model
    title: "Back up everything"
    busy: model ? model.busy : false
    objectName: "backup.sheet"
    onCloseRequested: if (model) model.close()

    // Options
    Column {
        visible: root.model && root.model.phase === "options"
        width: parent.width
        spacing: PelSpace.m
        Text {
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: "One file with your chats, agents, personas, memories, knowledge bases, saved prompts and a short list of settings. Nothing is sent anywhere: you choose where the file goes."
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PortabilitySwitch {
            objectName: "backup.encrypt"
            title: "Protect with a passphrase"
            checked: root.model ? root.model.encrypt : false
            onToggled: (on) => root.model.encrypt = on
        }
        Column {
            visible: root.model && root.model.encrypt
            width: parent.width
            spacing: PelSpace.s
            TextField {
                id: passphraseField
                objectName: "backup.passphrase"
                width: parent.width
                echoMode: TextInput.Password
                text: root.model ? root.model.passphrase : ""
                onTextEdited: root.model.passphrase = text
                onAccepted: confirmField.forceActiveFocus()
                PelPlaceholderText { text: "Passphrase (at least 8 characters)" }
            }
            TextField {
                id: confirmField
                objectName: "backup.confirm"
                width: parent.width
                echoMode: TextInput.Password
                text: root.model ? root.model.confirm : ""
                onTextEdited: root.model.confirm = text
                // Return only takes the focus out of the fields.
                onAccepted: focus = false
                PelPlaceholderText { text: "Repeat passphrase" }
            }
            PassphraseMeterView {
                visible: root.model && root.model.meterShown
                level: root.model ? root.model.meterLevel : 0
                label: root.model ? root.model.meterLabel : ""
                warning: root.model ? root.model.meterWarning : ""
            }
            PortabilityNote {
                objectName: "backup.mismatch"
                visible: root.model && root.model.mismatch
                text: "The two passphrases differ."
                color: PelColor.statusWarning
            }
            PortabilityNote { text: "If you lose this passphrase the backup cannot be opened by anyone, including us. Pellix does not keep it." }
            PortabilitySwitch {
                objectName: "backup.includeKeys"
                title: "Include my API keys"
                checked: root.model ? root.model.includeKeys : false
                onToggled: (on) => root.model.includeKeys = on
            }
            PortabilityNote {
                visible: root.model && root.model.includeKeys
                text: "Your provider keys will be inside the encrypted file. Anyone with the file and the passphrase can use them. MCP server tokens are never included."
                color: PelColor.statusWarning
            }
        }
        PortabilityNote {
            visible: root.model && !root.model.encrypt
            text: "Without a passphrase the file is readable by anyone who gets it. API keys are never included in a file without a passphrase."
        }
        PortabilitySwitch {
            objectName: "backup.includeImages"
            title: "Include generated images"
            checked: root.model ? root.model.includeImages : true
            onToggled: (on) => root.model.includeImages = on
        }
        PelButton {
            objectName: "backup.create"
            text: "Create backup"
            enabled: root.model ? root.model.canStart : false
            onClicked: root.model.start()
        }
    }

    // Working
    Column {
        visible: root.model && root.model.phase === "working"
        width: parent.width
        spacing: 8
        ProgressBar {
            objectName: "backup.progress"
            width: parent.width
            from: 0; to: 1
            value: root.model ? root.model.progressValue : 0
            Accessible.name: "Backup progress"
        }
        PortabilityNote { text: root.model ? root.model.progressText : "" }
        PelButton { objectName: "backup.cancel"; role: "secondary"; text: "Cancel"; onClicked: root.model.cancel() }
    }

    // Done
    Column {
        visible: root.model && root.model.phase === "done"
        width: parent.width
        spacing: PelSpace.m
        PortabilityStatus { symbol: "checkmark.circle.fill"; title: "Backup ready"; tint: PelColor.statusSuccess }
        Text {
            objectName: "backup.summary"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.doneSummary : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PortabilityNote { text: root.model ? root.model.keysInsideLine : ""; color: PelColor.statusWarning }
        PelTextButton {
            objectName: "backup.save"
            symbol: "folder"
            text: "Save to…"
            textFont: PelFont.callout
            onClicked: saveDialog.open()
        }
        PortabilityNote { objectName: "backup.saved"; text: root.model ? root.model.savedMessage : "" }
    }

    // Failed
    Column {
        visible: root.model && root.model.phase === "failed"
        width: parent.width
        spacing: PelSpace.m
        PortabilityStatus { symbol: "exclamationmark.triangle.fill"; title: "The backup was not made"; tint: PelColor.statusWarning }
        Text {
            objectName: "backup.error"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.failedMessage : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PelButton { objectName: "backup.retry"; text: "Try again"; onClicked: root.model.tryAgain() }
    }

    PelFileDialog {
        id: saveDialog
        purpose: "backups"
        title: "Save to…"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Pellix backup (*.pelbackup)", "All files (*)"]
        defaultSuffix: "pelbackup"
        selectedFile: root.model && root.model.defaultFileName !== "" ? "file:///" + root.model.defaultFileName + ".pelbackup" : ""
        onAccepted: root.model.saveTo(selectedFile.toString())
    }
}
