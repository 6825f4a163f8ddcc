import QtQuick
import QtQuick.Controls
import Pel
import Pellix.ChatWindow

// The toolbar's More button and its menus: each opens built afresh from the chat as it is now.
PelIconButton {
    id: root
    required property var screen
    readonly property var toolbar: screen.toolbar
    // Header items that did not fit, listed before the menu's own entries; chosen ones are
    // handed back through headerAction.
    property var overflow: []
    signal headerAction(string action)
    objectName: "chat-more-button"
    systemImage: "ellipsis"
    label: "More"
    ToolTip.text: "More"
    ToolTip.visible: hovered
    onClicked: root.openMenu("more")

    function entriesOf(which) {
        switch (which) {
        case "tools": return root.toolbar.toolsMenu()
        case "knowledgeBase": return root.toolbar.knowledgeBaseMenu()
        case "export": return root.toolbar.exportMenu()
        }
        root.toolbar.refreshChatMemoryCount()
        const own = root.toolbar.moreMenu()
        if (root.overflow.length === 0) return own
        return root.overflow.concat([{ kind: "divider", label: "", symbol: "", action: "", arg: "", enabled: true,
                                       checked: false }], own)
    }
    function openMenu(which) {
        const loader = which === "more" ? moreMenu : subMenu
        loader.make()
        const menu = loader.item
        menu.entries = root.entriesOf(which)
        menu.objectName = "chat-menu-" + which
        menu.popup(root, 0, root.height)
    }
    function choose(entry) {
        if (entry.action.startsWith("header-")) {
            Qt.callLater(root.headerAction, entry.action)
            return
        }
        if (entry.kind === "submenu") {
            Qt.callLater(root.openMenu, entry.action)
            return
        }
        if (entry.kind === "toggle") {
            root.toolbar.trigger(entry.action, entry.action === "mcpServer" ? { id: entry.arg, on: !entry.checked } : !entry.checked)
            return
        }
        const formats = { exportMarkdown: "markdown", exportText: "text", exportJSON: "json", exportPDF: "pdf" }
        if (formats[entry.action] !== undefined) {
            root.startExport(formats[entry.action])
            return
        }
        root.toolbar.trigger(entry.action, entry.arg)
    }
    // The transcript is rendered first; with nothing rendered there is nothing to save.
    function startExport(format) {
        const name = root.toolbar.prepareExport(format)
        if (name === "") return
        const filters = { markdown: "Markdown (*.md)", text: "Text (*.txt)", json: "JSON (*.json)", pdf: "PDF (*.pdf)" }
        saveDialog.make()
        const dialog = saveDialog.item
        dialog.nameFilters = [filters[format]]
        dialog.selectedFile = "file:///" + encodeURIComponent(name)
        dialog.open()
    }

    // The menus and the save dialog are loaded from their files on their first opening.
    FirstUseLoader {
        id: saveDialog
        objectName: "chat-export-dialog-loader"
        file: "ChatExportDialog.qml"
    }
    Connections {
        target: saveDialog.item
        function onAccepted() { root.toolbar.finishExport(saveDialog.item.selectedFile) }
        function onRejected() { root.toolbar.cancelExport() }
    }
    FirstUseLoader {
        id: moreMenu
        objectName: "chat-more-menu-loader"
        file: "ChatMenu.qml"
        initial: ({ objectName: "chat-menu-more", parent: root })
    }
    FirstUseLoader {
        id: subMenu
        objectName: "chat-submenu-loader"
        file: "ChatMenu.qml"
        initial: ({ objectName: "chat-menu-submenu", parent: root })
    }
    Connections {
        target: moreMenu.item
        function onChosen(entry) { root.choose(entry) }
    }
    Connections {
        target: subMenu.item
        function onChosen(entry) { root.choose(entry) }
    }
}
