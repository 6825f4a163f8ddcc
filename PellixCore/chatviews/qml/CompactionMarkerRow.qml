import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatViews

// Marks the summarised span and opens to show the summary the model now receives.
Rectangle {
    id: root
    property string summary
    // The marker's line (CompactionViews::markerSubtitle); empty without a marker.
    property string subtitle
    property bool expanded: false
    objectName: "compaction-marker"
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: Qt.alpha(PelColor.textPrimary, 0.05)
    border.width: 1
    border.color: Qt.alpha(PelColor.textPrimary, 0.08)

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8
        AbstractButton {
            objectName: "compaction-marker-toggle"
            Layout.fillWidth: true
            implicitHeight: Math.max(44, header.implicitHeight)
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Summarised earlier messages")
            Accessible.description: (root.expanded ? qsTr("Expanded") : qsTr("Collapsed")) + ". "
                                    + qsTr("Shows the summary the model receives in place of the earlier messages")
            onClicked: root.expanded = !root.expanded
            RowLayout {
                id: header
                anchors.fill: parent
                spacing: 8
                PelSymbol { name: "text.append"; color: PelColor.textPrimary }
                ColumnLayout {
                    spacing: 2
                    Text {
                        text: qsTr("Summarised earlier messages")
                        font.family: PelFont.callout.family
                        font.pointSize: PelFont.callout.pointSize
                        font.weight: Font.DemiBold
                        color: PelColor.textPrimary
                    }
                    Text {
                        visible: root.subtitle.length > 0
                        text: root.subtitle
                        font: PelFont.caption
                        color: PelColor.textSecondary
                        textFormat: Text.PlainText
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                PelSymbol { name: root.expanded ? "chevron.up" : "chevron.down"; color: PelColor.textPrimary }
            }
        }
        TextEdit {
            objectName: "compaction-marker-summary"
            visible: root.expanded
            Layout.fillWidth: true
            text: root.summary
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: PelFont.callout
            color: PelColor.textPrimary
        }
        Text {
            visible: root.expanded
            Layout.fillWidth: true
            text: qsTr("The messages above are still here. To save space the model now sees this summary instead of them.")
            font: PelFont.caption
            color: PelColor.textSecondary
            wrapMode: Text.Wrap
        }
    }
}
