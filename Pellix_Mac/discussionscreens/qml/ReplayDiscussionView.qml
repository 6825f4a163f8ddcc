import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// A discussion for reading: its messages in time order, the report and, once finished, Reopen.
Rectangle {
    id: root
    required property var screen
    objectName: "replay-discussion"
    color: PelColor.surfaceCanvas
    Component.onCompleted: Qt.callLater(screen.appeared)

    Connections {
        target: root.screen
        function onScrollRequested(row, anchor, animated) { list.positionViewAtIndex(row, ListView.Center) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.s
            spacing: 12
            Text {
                objectName: "replay-discussion-title"
                Layout.fillWidth: true; elide: Text.ElideRight
                text: root.screen.title; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText
            }
            PelIconButton {
                objectName: "replay-discussion-report"
                visible: root.screen.canShowReport
                systemImage: "doc.richtext"; label: "Discussion Report"
                onClicked: reportLoader.active = true
            }
            Rectangle {
                objectName: "replay-discussion-reopen"
                visible: root.screen.canReopen
                implicitWidth: reopenRow.implicitWidth + 12; implicitHeight: reopenRow.implicitHeight + 8; radius: height / 2
                color: "transparent"
                Row {
                    id: reopenRow
                    anchors.centerIn: parent; spacing: 4
                    PelSymbol { name: "arrow.counterclockwise"; pointSize: 11; color: PelColor.chart4 }
                    Text { text: "Reopen"; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: PelColor.chart4 }
                }
                MouseArea { anchors.fill: parent; onClicked: root.screen.reopen() }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }
        ListView {
            id: list
            objectName: "replay-discussion-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: PelSpace.m
            clip: true
            spacing: 12
            model: root.screen.messages
            ScrollBar.vertical: ScrollBar {}
            delegate: GroupMessageRow {
                required property var model
                replay: true
                screen: root.screen
                messageId: model.messageId; layout: model.layout; content: model.content
                agentName: model.agentName; providerModel: model.providerModel
                hasProfile: false; isOrchestratorPersona: model.isOrchestratorPersona
                avatarSystemImage: model.avatarSystemImage; themeColorHex: ""
                characterId: ""; speakerColor: model.speakerColor
            }
        }
    }

    Loader {
        id: reportLoader
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 10
        active: false
        sourceComponent: DiscussionReportSheet {
            report: root.screen.makeReportSheet()
            onClosed: reportLoader.active = false
        }
    }
}
