import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Work

// One step of a run: the status symbol, the title and the status text.
RowLayout {
    id: root
    property string title
    property string status
    spacing: 12
    Layout.minimumHeight: 28
    Accessible.role: Accessible.StaticText
    Accessible.name: WorkViewText.stepAccessibleName(title, status)

    Item {
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 22
        Layout.preferredHeight: symbol.implicitHeight
        PelSymbol {
            id: symbol
            objectName: "work.step.symbol"
            anchors.horizontalCenter: parent.horizontalCenter
            name: WorkViewText.stepSymbol(root.status)
            color: PelColor[WorkViewText.stepColor(root.status)]
            Accessible.ignored: true
        }
    }
    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: 2
        Text {
            objectName: "work.step.title"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.callout
            color: PelColor.textPrimary
        }
        Text {
            objectName: "work.step.status"
            text: WorkViewText.stepStatusText(root.status)
            textFormat: Text.PlainText
            font: PelFont.caption
            color: PelColor.textSecondary
        }
    }
}
