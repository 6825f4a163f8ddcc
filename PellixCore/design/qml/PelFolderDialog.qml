import QtQuick

// The app's folder dialog: PelFileDialog choosing a folder (selectedFolder).
PelFileDialog {
    selectFolder: true
}
