import QtQuick
import QtQuick.Controls

// A tooltip whose text is shown as plain text: the stock one draws its text as markup, so a
// name or label that holds "<img src=…>" would be fetched.
ToolTip {
    id: tip
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
