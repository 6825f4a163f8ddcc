import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Pel

// The app's file dialog: the desktop's own (through the portal) when it offers one, else a
// built-in one with a field to type a path. Either starts in the last folder chosen for the
// same purpose, else in the user's home; a suggested file name (selectedFile) keeps only its name.
Item {
    id: root
    // Which dialog this is ("attachments", "exports", ...): each purpose remembers its own folder.
    property string purpose: "general"
    property string title: ""
    property int fileMode: FileDialog.OpenFile
    property var nameFilters: []
    property string defaultSuffix: ""
    property string acceptLabel: ""
    // Set by PelFolderDialog.
    property bool selectFolder: false
    property url selectedFile
    property var selectedFiles: []
    property url selectedFolder
    property alias currentFile: root.selectedFile
    // Where the dialog shows now (the built-in one) or opened (the desktop's).
    property url currentFolder
    readonly property bool opened: panel.opened || (nativeLoader.item !== null && nativeLoader.item.visible)
    signal accepted()
    signal rejected()
    // The dialog could not be shown, or what was chosen to be opened cannot be read.
    signal failed(string description)
    visible: false
    width: 0
    height: 0

    function open() {
        const start = PelDialogFolders.startFolder(root.purpose)
        const name = root.suggestedName()
        root.currentFolder = start
        if (PelDialogFolders.nativeDialogs) {
            nativeLoader.active = true
            const d = nativeLoader.item
            if (d === null) {
                nativeLoader.active = false
                root.failed(qsTr("The file dialog could not be opened."))
                return
            }
            d.currentFolder = start
            if (d.selectedFile !== undefined && name !== "") d.selectedFile = start + "/" + name
            d.open()
            return
        }
        panel.error = ""
        panel.chosen = []
        panel.folder = start
        pathField.text = PelDialogFolders.displayPath(start) + (name !== "" ? "/" + name : "")
        panel.open()
        pathField.forceActiveFocus()
    }
    function close() {
        panel.close()
        if (nativeLoader.item) nativeLoader.item.close()
    }
    function suggestedName() {
        const s = root.selectedFile.toString()
        if (root.selectFolder || root.fileMode !== FileDialog.SaveFile || s === "") return ""
        return decodeURIComponent(s.substring(s.lastIndexOf("/") + 1))
    }
    // "Markdown (*.md)" → ["*.md"]; no filter shows everything.
    function patterns() {
        const out = []
        for (const f of root.nameFilters) {
            const m = String(f).match(/\(([^)]*)\)/)
            for (const p of (m ? m[1] : String(f)).split(/\s+/)) if (p !== "" && p !== "*" && p !== "*.*") out.push(p)
        }
        return out
    }
    function finish(chosen) {
        const urls = Array.from(chosen, u => Qt.resolvedUrl(String(u)))
        const reading = !root.selectFolder && root.fileMode !== FileDialog.SaveFile
        for (const u of (reading ? urls : [])) {
            const problem = PelDialogFolders.openProblem(u)
            if (problem === "") continue
            panel.accepting = true
            panel.close()
            nativeLoader.active = false
            root.failed(problem)
            return
        }
        if (root.selectFolder) {
            root.selectedFolder = urls[0]
            PelDialogFolders.remember(root.purpose, urls[0], true)
        } else {
            root.selectedFiles = urls
            root.selectedFile = urls[0]
            PelDialogFolders.remember(root.purpose, urls[0], false)
        }
        panel.accepting = true
        panel.close()
        nativeLoader.active = false
        root.accepted()
    }
    // Return in the path field or the accept button: a typed folder is entered (or, for a
    // folder dialog, chosen with the button), a typed file is taken.
    function submit(fromButton) {
        if (panel.chosen.length > 1 && !fromButton) return
        if (panel.chosen.length > 1) { root.finish(panel.chosen); return }
        const url = PelDialogFolders.resolveTyped(pathField.text, panel.folder)
        if (url.toString() === "") return
        if (PelDialogFolders.isFolder(url)) {
            if (root.selectFolder && fromButton) { root.finish([url]); return }
            panel.enterFolder(url)
            return
        }
        if (root.selectFolder) { panel.error = qsTr("There is no folder at that path."); return }
        if (root.fileMode === FileDialog.SaveFile) {
            if (!PelDialogFolders.isFolder(PelDialogFolders.parentFolder(url))) {
                panel.error = qsTr("There is no folder at that path.")
                return
            }
            let u = url.toString()
            if (root.defaultSuffix !== "" && u.substring(u.lastIndexOf("/") + 1).indexOf(".") < 0) u += "." + root.defaultSuffix
            root.finish([u])
            return
        }
        if (!PelDialogFolders.exists(url)) { panel.error = qsTr("There is no file at that path."); return }
        root.finish([url])
    }

    Loader {
        id: nativeLoader
        active: false
        sourceComponent: root.selectFolder ? nativeFolder : nativeFile
    }
    Component {
        id: nativeFile
        FileDialog {
            title: root.title
            fileMode: root.fileMode
            nameFilters: root.nameFilters
            defaultSuffix: root.defaultSuffix
            acceptLabel: root.acceptLabel
            onAccepted: root.finish(fileMode === FileDialog.OpenFiles ? selectedFiles : [selectedFile])
            onRejected: { nativeLoader.active = false; root.rejected() }
        }
    }
    Component {
        id: nativeFolder
        FolderDialog {
            title: root.title
            acceptLabel: root.acceptLabel
            onAccepted: root.finish([selectedFolder])
            onRejected: { nativeLoader.active = false; root.rejected() }
        }
    }

    Popup {
        id: panel
        objectName: "file-dialog"
        property url folder
        property string error: ""
        property var chosen: []
        property bool accepting: false
        function enterFolder(url) {
            panel.folder = url
            panel.chosen = []
            panel.error = ""
            root.currentFolder = url
            pathField.text = PelDialogFolders.displayPath(url)
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: parent ? Math.min(640, parent.width - 40) : 640
        height: parent ? Math.min(480, parent.height - 40) : 480
        modal: true
        padding: PelSpace.m
        background: Rectangle { color: PelColor.surfaceCanvas; radius: PelRadius.l; border.width: 1; border.color: PelColor.borderInput }
        onClosed: {
            if (!accepting) root.rejected()
            accepting = false
        }
        contentItem: ColumnLayout {
            spacing: PelSpace.s
            Text {
                Layout.fillWidth: true
                text: root.title !== "" ? root.title : root.selectFolder ? qsTr("Choose a Folder")
                      : root.fileMode === FileDialog.SaveFile ? qsTr("Save") : qsTr("Open")
                textFormat: Text.PlainText
                font: PelFont.headline
                color: PelColor.textPrimary
                elide: Text.ElideRight
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: PelSpace.s
                PelIconButton {
                    objectName: "file-dialog-up"
                    systemImage: "arrow.up"
                    label: qsTr("Enclosing folder")
                    onClicked: panel.enterFolder(PelDialogFolders.parentFolder(panel.folder))
                }
                TextField {
                    id: pathField
                    objectName: "file-dialog-path"
                    Layout.fillWidth: true
                    selectByMouse: true
                    placeholderText: qsTr("Type a path, for example ~/Documents")
                    color: PelColor.textPrimary
                    placeholderTextColor: PelColor.textSecondary
                    background: PelFieldBackground {}
                    Accessible.name: qsTr("Path")
                    onAccepted: root.submit(false)
                    onTextEdited: panel.error = ""
                }
            }
            Text {
                objectName: "file-dialog-error"
                visible: panel.error !== ""
                text: panel.error
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.statusDanger
            }
            ListView {
                id: entries
                objectName: "file-dialog-list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                ScrollBar.vertical: ScrollBar {}
                model: FolderListModel {
                    folder: panel.folder
                    showDirsFirst: true
                    showFiles: !root.selectFolder
                    showHidden: false
                    nameFilters: root.patterns()
                    sortCaseSensitive: false
                }
                delegate: ItemDelegate {
                    id: entry
                    required property string fileName
                    required property url fileUrl
                    required property bool fileIsDir
                    width: ListView.view.width
                    highlighted: panel.chosen.indexOf(fileUrl.toString()) >= 0
                                 || pathField.text === PelDialogFolders.displayPath(fileUrl)
                    background: Rectangle {
                        radius: 6
                        color: entry.highlighted ? PelColor.accentSoft : entry.hovered ? PelColor.surfaceInset : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: PelSpace.s
                        PelSymbol { name: entry.fileIsDir ? "folder.fill" : "doc.fill"; pointSize: 12; color: PelColor.accentFill }
                        Text {
                            Layout.fillWidth: true
                            text: entry.fileName
                            textFormat: Text.PlainText
                            font: PelFont.body
                            color: PelColor.textPrimary
                            elide: Text.ElideMiddle
                        }
                    }
                    onClicked: {
                        const url = fileUrl.toString()
                        if (root.fileMode === FileDialog.OpenFiles && !entry.fileIsDir) {
                            const list = panel.chosen.slice()
                            const at = list.indexOf(url)
                            if (at >= 0) list.splice(at, 1); else list.push(url)
                            panel.chosen = list
                            pathField.text = list.length === 1 ? PelDialogFolders.displayPath(list[0])
                                                               : qsTr("%1 files chosen").arg(list.length)
                            return
                        }
                        panel.chosen = []
                        pathField.text = PelDialogFolders.displayPath(fileUrl)
                    }
                    onDoubleClicked: {
                        if (entry.fileIsDir) panel.enterFolder(fileUrl)
                        else root.submit(true)
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: PelSpace.s
                Item { Layout.fillWidth: true }
                PelButton {
                    objectName: "file-dialog-cancel"
                    role: "secondary"
                    text: qsTr("Cancel")
                    onClicked: panel.close()
                }
                PelButton {
                    objectName: "file-dialog-accept"
                    text: root.acceptLabel !== "" ? root.acceptLabel
                          : root.selectFolder ? qsTr("Choose")
                          : root.fileMode === FileDialog.SaveFile ? qsTr("Save") : qsTr("Open")
                    onClicked: root.submit(true)
                }
            }
        }
    }
}
