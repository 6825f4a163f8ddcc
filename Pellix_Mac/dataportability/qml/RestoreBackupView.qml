import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pel
import Pellix.DataPortability

// "Restore from a backup": pick a file, unlock it, see what a restore would do and choose how,
// then the restore and its outcome. Every text from the file is shown as plain text.
FreeSheet {
    id: root
    property RestoreBackupViewModel model
    readonly property string phase: model ? model.phase : "pick"
    title: "Restore from a backup"
    busy: model ? model.busy : false
    objectName: "restore.sheet"
    onCloseRequested: if (model) model.close()

    Connections {
        target: root.model
        function onPickerRequested() { picker.open() }
    }

    // The preview's action stays below the rows, in sight however many there are.
    footer: PelButton {
        objectName: "restore.go"
        visible: root.phase === "preview"
        role: root.model && root.model.replace ? "destructive" : "primary"
        text: root.model ? root.model.restoreButtonTitle : "Restore"
        enabled: root.model ? root.model.restoreEnabled : false
        onClicked: root.model.pressRestore()
    }

    // Pick
    Column {
        visible: root.phase === "pick"
        width: parent.width
        spacing: PelSpace.m
        Text {
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: "Choose a Pellix backup file (.pelbackup). You will see what it would add, update and skip before anything changes."
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PelButton { objectName: "restore.choose"; text: "Choose a backup file…"; onClicked: picker.open() }
    }

    // Opening
    Row {
        visible: root.phase === "opening"
        spacing: PelSpace.s
        BusyIndicator { running: root.phase === "opening"; width: 24; height: 24 }
        Text { text: "Reading the backup…"; textFormat: Text.PlainText; font: PelFont.callout; color: PelColor.textPrimary; anchors.verticalCenter: parent.verticalCenter }
    }

    // Passphrase
    Column {
        visible: root.phase === "askPassphrase"
        width: parent.width
        spacing: PelSpace.m
        Text {
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: "This backup is protected. Enter its passphrase."
            font: PelFont.callout; color: PelColor.textPrimary
        }
        TextField {
            objectName: "restore.passphrase"
            width: parent.width
            echoMode: TextInput.Password
            text: root.model ? root.model.passphrase : ""
            onTextEdited: root.model.passphrase = text
            onAccepted: root.model.submitPassphrase()
            PelPlaceholderText { text: "Passphrase" }
        }
        PortabilityNote {
            objectName: "restore.passphraseMessage"
            text: root.model ? root.model.passphraseMessage : ""
            color: PelColor.statusWarning
        }
        PelButton {
            objectName: "restore.unlock"
            text: "Unlock backup"
            enabled: root.model ? root.model.canUnlock : false
            onClicked: root.model.unlock()
        }
    }

    // Preview: what will happen
    Column {
        visible: root.phase === "preview"
        width: parent.width
        spacing: PelSpace.m
        PelSectionHeader { title: "What will happen" }
        // The second choice goes below the first when the sheet is too narrow for both.
        Flow {
            objectName: "restore.mode"
            width: parent.width
            spacing: PelSpace.xs
            Accessible.name: "How"
            Repeater {
                model: [{ title: "Merge with what is here", replace: false }, { title: "Replace everything here", replace: true }]
                delegate: Rectangle {
                    required property var modelData
                    readonly property bool chosen: root.model && root.model.replace === modelData.replace
                    objectName: modelData.replace ? "restore.mode.replace" : "restore.mode.merge"
                    width: modeText.implicitWidth + 2 * PelSpace.m; height: 28; radius: 6
                    color: chosen ? PelColor.accentFill : Qt.alpha(PelColor.textSecondary, 0.12)
                    Text {
                        id: modeText
                        anchors.centerIn: parent
                        text: modelData.title
                        textFormat: Text.PlainText
                        font: PelFont.footnote
                        color: parent.chosen ? "white" : PelColor.textPrimary
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.model.replace = modelData.replace }
                }
            }
        }
        Text {
            objectName: "restore.summary"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.summary : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PortabilityNote {
            objectName: "restore.replaceNote"
            visible: root.model && root.model.replace
            text: "Replace removes anything on this device that is not in the file."
            color: PelColor.statusWarning
        }
        PelSectionHeader { title: "Details" }
        Repeater {
            model: root.model ? root.model.detailRows : []
            delegate: Column {
                required property var modelData
                objectName: "restore.detail." + modelData.key
                width: parent.width
                spacing: 2
                Accessible.name: modelData.title + ", " + modelData.line
                Text { text: modelData.title; textFormat: Text.PlainText; font.pixelSize: PelFont.subheadline.pixelSize; font.bold: true; color: PelColor.textPrimary }
                PortabilityNote { text: modelData.line }
            }
        }
        Column {
            visible: root.model && root.model.activationSentence !== ""
            width: parent.width
            spacing: PelSpace.s
            PelSectionHeader { title: "Things that act on their own" }
            PortabilitySwitch {
                objectName: "restore.activate"
                title: "Restore these as active"
                checked: root.model ? root.model.activate : false
                onToggled: (on) => root.model.activate = on
            }
            Text {
                objectName: "restore.activation"
                width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                text: root.model ? root.model.activationSentence : ""
                font: PelFont.callout; color: PelColor.textPrimary
            }
            PortabilityNote { objectName: "restore.activationNote"; text: root.model ? root.model.activationNote : "" }
        }
        PortabilityNote {
            objectName: "restore.keysIgnored"
            text: root.model ? root.model.keysIgnoredLine : ""
            color: PelColor.statusWarning
        }
        PortabilitySwitch {
            objectName: "restore.settings"
            visible: root.model && root.model.settingsSwitchTitle !== ""
            title: root.model ? root.model.settingsSwitchTitle : ""
            checked: root.model ? root.model.restoreSettings : true
            onToggled: (on) => root.model.restoreSettings = on
        }
        PortabilitySwitch {
            objectName: "restore.keys"
            visible: root.model && root.model.keysSwitchTitle !== ""
            title: root.model ? root.model.keysSwitchTitle : ""
            checked: root.model ? root.model.restoreKeys : false
            onToggled: (on) => root.model.restoreKeys = on
        }
        PortabilityNote { text: root.model ? root.model.keysNote : "" }
        PortabilityNote { objectName: "restore.made"; text: root.model ? root.model.madeLine : "" }
    }

    // Restoring
    Column {
        visible: root.phase === "restoring"
        width: parent.width
        spacing: PelSpace.s
        ProgressBar {
            objectName: "restore.progress"
            width: parent.width
            from: 0; to: 1
            value: root.model ? root.model.progressValue : 0
            Accessible.name: "Restore progress"
        }
        PortabilityNote { text: root.model ? root.model.progressText : "" }
        PelButton { objectName: "restore.cancel"; role: "secondary"; text: "Cancel"; onClicked: root.model.cancel() }
    }

    // Done
    Column {
        visible: root.phase === "done"
        width: parent.width
        spacing: PelSpace.s
        PortabilityStatus { symbol: "checkmark.circle.fill"; title: "Restored"; tint: PelColor.statusSuccess }
        Text {
            objectName: "restore.result"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.resultLine : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PortabilityNote { text: root.model ? root.model.settingsAppliedLine : ""; color: PelColor.textPrimary }
        PortabilityNote { text: root.model ? root.model.keysRestoredLine : ""; color: PelColor.textPrimary }
        PortabilityNote { objectName: "restore.turnedOff"; text: root.model ? root.model.turnedOffLine : ""; color: PelColor.textPrimary }
        PortabilityNote {
            visible: root.model && root.model.turnedOffLine !== ""
            text: "Each one has its own switch to turn it on: MCP servers and standing agents in their lists, providers in their editor."
        }
        PortabilityNote { text: root.model ? root.model.reembedLine : "" }
        PelButton { objectName: "restore.done"; text: "Done"; onClicked: root.model.close() }
    }

    // Failed
    Column {
        visible: root.phase === "failed"
        width: parent.width
        spacing: PelSpace.m
        PortabilityStatus { symbol: "exclamationmark.triangle.fill"; title: "Nothing was changed"; tint: PelColor.statusWarning }
        Text {
            objectName: "restore.error"
            width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
            text: root.model ? root.model.failedMessage : ""
            font: PelFont.callout; color: PelColor.textPrimary
        }
        PelButton { objectName: "restore.another"; text: "Choose another file…"; onClicked: root.model.chooseAnother() }
    }

    // The replace confirmation, over the whole sheet.
    Rectangle {
        parent: root
        anchors.fill: parent
        visible: root.model ? root.model.confirmReplace : false
        color: Qt.rgba(0, 0, 0, 0.3)
        MouseArea { anchors.fill: parent }
        Rectangle {
            objectName: "restore.confirmation"
            anchors.centerIn: parent
            width: Math.min(420, parent.width - 2 * PelSpace.l)
            height: confirmColumn.height + 2 * PelSpace.l
            radius: PelRadius.l
            color: PelColor.surfaceCanvas
            border.color: Qt.alpha(PelColor.textSecondary, 0.3)
            Column {
                id: confirmColumn
                x: PelSpace.l; y: PelSpace.l
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.m
                Text {
                    width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                    text: "Replace everything on this device?"
                    font.pixelSize: PelFont.headline.pixelSize; font.bold: true; color: PelColor.textPrimary
                }
                Text {
                    objectName: "restore.confirmation.message"
                    width: parent.width; wrapMode: Text.WordWrap; textFormat: Text.PlainText
                    text: root.model ? root.model.confirmationMessage : ""
                    font: PelFont.callout; color: PelColor.textPrimary
                }
                Row {
                    spacing: PelSpace.s
                    PelButton { objectName: "restore.confirmation.cancel"; role: "secondary"; text: "Cancel"; onClicked: root.model.cancelConfirmation() }
                    PelButton { objectName: "restore.confirmation.replace"; role: "destructive"; text: "Replace everything"; onClicked: root.model.confirmReplaceNow() }
                }
            }
        }
    }

    PelFileDialog {
        id: picker
        objectName: "restore.picker"
        purpose: "backups"
        title: "Choose a backup file…"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Pellix backup (*.pelbackup)", "All files (*)"]
        onAccepted: root.model.chooseFile(selectedFile.toString())
        onFailed: function(description) { root.model.pickerFailed(description) }
    }
}
