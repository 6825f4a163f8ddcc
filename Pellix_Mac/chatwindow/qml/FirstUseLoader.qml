import QtQuick

// Makes its sheet, dialog or menu the first time it is wanted (or made with make()), then keeps
// it: what a chat never opens costs its opening nothing, and what it opened keeps its state when
// closed. Given a file, the item is loaded from it with `initial` as its first properties, so
// the types it uses are loaded then, not with the screen.
Loader {
    property bool wanted: false
    property string file: ""
    property var initial: ({})
    active: false
    function make() {
        if (active) return
        active = true
        if (file !== "") setSource(file, initial)
    }
    onWantedChanged: if (wanted) make()
    Component.onCompleted: if (wanted) make()
}
