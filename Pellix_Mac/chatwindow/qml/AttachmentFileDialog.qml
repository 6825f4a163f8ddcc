import QtQuick
import QtQuick.Dialogs
import Pel

// The files to attach, or only pictures.
PelFileDialog {
    property bool imagesOnly: false
    objectName: "attachment-dialog"
    purpose: "attachments"
    fileMode: FileDialog.OpenFiles
    nameFilters: imagesOnly ? ["Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.bmp *.tiff)"] : ["All files (*)"]
}
