import QtQuick

// A control's own text as plain text, for its contentItem (`contentItem: PelControlText {}`):
// the stock buttons, switches and menu items draw their text as markup. It makes room for the
// control's indicator when the control shows one beside its text.
Text {
    readonly property var control: parent
    readonly property real indicatorRoom: control && control.checkable && control.indicator && control.indicator.visible
                                          ? control.indicator.width + control.spacing : 0
    text: control ? control.text : ""
    textFormat: Text.PlainText
    font: control ? control.font : Qt.application.font
    color: !control ? "black"
           : control.highlighted ? control.palette.highlightedText
           : control.flat === false ? control.palette.buttonText
           : control.palette.windowText
    opacity: control && !control.enabled ? 0.5 : 1
    leftPadding: control && !control.mirrored ? indicatorRoom : 0
    rightPadding: control && control.mirrored ? indicatorRoom : 0
    horizontalAlignment: control && control.indicator ? Text.AlignLeft : Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
}
