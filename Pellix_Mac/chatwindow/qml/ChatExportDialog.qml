import QtQuick
import QtQuick.Dialogs
import Pel

// Where an exported transcript is saved.
PelFileDialog {
    objectName: "chat-export-dialog"
    purpose: "exports"
    fileMode: FileDialog.SaveFile
}
