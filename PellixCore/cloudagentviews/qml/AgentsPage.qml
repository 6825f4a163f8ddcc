import QtQuick
import QtQuick.Controls
import Pel

// A page of the agents' navigation: a back row, then the content scrolled in the account form.
Item {
    id: root
    property string title
    property var stack: null
    property bool showsBack: stack !== null && stack.depth > 1
    property string backTitle: "Back"
    default property alias content: form.content
    Accessible.name: title

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        PlusForm {
            id: form
            width: scroller.width
            height: Math.max(implicitHeight, scroller.height)
            Row {
                width: parent.width
                spacing: PelSpace.s
                PlusRowButton {
                    objectName: "agents.back"
                    visible: root.showsBack
                    text: root.backTitle
                    systemImage: "chevron.left"
                    onClicked: root.stack.pop()
                }
                Text {
                    text: root.title
                    textFormat: Text.PlainText
                    font: PelFont.title3
                    color: PelColor.textPrimary
                    Accessible.role: Accessible.Heading
                }
            }
        }
    }
}
