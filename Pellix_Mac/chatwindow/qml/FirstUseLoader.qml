import QtQuick

// Makes its sheet, dialog or menu the first time it is wanted, then keeps it: what a chat never
// opens costs its opening nothing, and what it opened keeps its state when closed.
Loader {
    property bool wanted: false
    active: false
    onWantedChanged: if (wanted) active = true
    Component.onCompleted: if (wanted) active = true
}
