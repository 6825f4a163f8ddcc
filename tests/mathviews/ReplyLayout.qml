import QtQuick
import Pel
import Pellix.MathViews

// A reply as the reading views lay it out: paragraphs of rich text with inline formulas, display
// blocks and a formula still being written.
Rectangle {
    id: root
    required property string paragraph
    required property string probe
    width: 560
    height: column.implicitHeight + 32
    color: "white"

    Column {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 10
        Text {
            width: parent.width
            text: "<b>Formulas</b> in a reply"
            textFormat: Text.RichText
            font.pixelSize: 22
        }
        Text {
            width: parent.width
            text: root.paragraph
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            font.pixelSize: 17
        }
        MathBlockView {
            id: matrixBlock
            objectName: "matrix-block"
            width: parent.width
            tex: "A = \\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}"
        }
        MathBlockView {
            objectName: "brackets-block"
            width: parent.width
            tex: "\\left[ \\int_0^1 f(x)\\,dx \\right] = \\left( \\sqrt{\\frac{a}{b}} \\right)"
        }
        MathBlockView {
            id: brokenBlock
            objectName: "broken-block"
            width: parent.width
            tex: "\\frac{1}{"
        }
        MathBlockView {
            // Past 120 / 1.1 points a display formula is too large to typeset: its source shows.
            objectName: "huge-block"
            visible: false
            bodyPointSize: 110
            tex: "x"
        }
        Text {
            objectName: "probe"
            text: root.probe
            textFormat: Text.RichText
            font.pixelSize: 17
        }
        MathPendingView {
            objectName: "pending"
            width: parent.width
            partial: "\\begin{aligned} " + "x + ".repeat(300)
        }
    }
}
