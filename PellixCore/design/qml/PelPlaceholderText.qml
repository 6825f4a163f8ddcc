import QtQuick

// A text field's placeholder as plain text, as a child of the field in place of its
// placeholderText (which the stock field draws as markup); shown while the field is empty.
Text {
    readonly property var field: parent
    x: field ? field.leftPadding : 0
    y: field ? field.topPadding : 0
    width: field ? field.width - field.leftPadding - field.rightPadding : 0
    height: field ? field.height - field.topPadding - field.bottomPadding : 0
    textFormat: Text.PlainText
    font: field ? field.font : Qt.application.font
    color: field ? field.placeholderTextColor : "gray"
    verticalAlignment: field ? field.verticalAlignment : Text.AlignVCenter
    elide: Text.ElideRight
    visible: !!field && field.length === 0 && !field.preeditText
}
