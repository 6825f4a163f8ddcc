import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The standing agents, newest first: their schedule switches, Run now, Edit and Delete.
AgentSheetCard {
    id: root
    property QtObject screens
    property QtObject list: screens ? screens.makeStandingAgents() : null
    signal closed()
    objectName: "standing-agents-sheet"
    minimumWidth: 520; minimumHeight: 460
    preferredWidth: 600; preferredHeight: 560
    Connections { target: root.list; function onDismissed() { root.closed() } }
    Component.onDestruction: if (list) list.dismiss()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            Text { text: "Standing Agents"; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary }
            Item { Layout.fillWidth: true }
            PelTextButton { objectName: "standing-new"; symbol: "plus"; text: "New"; onClicked: root.list.edit("") }
            PelTextButton { objectName: "standing-done"; text: "Done"; onClicked: root.list.dismiss() }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: PelColor.borderHairline }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            PelEmptyState {
                objectName: "standing-empty"
                anchors.centerIn: parent
                visible: agentList.count === 0
                systemImage: "clock.badge"
                title: "No Standing Agents"
                message: "Create an agent that runs on a schedule — a morning brief, a daily prompt, a weekly recap."
            }
            ListView {
                id: agentList
                anchors.fill: parent
                visible: count > 0
                clip: true
                model: root.list ? root.list.agents : null
                delegate: Rectangle {
                    id: row
                    required property string name
                    required property string agentId
                    required property string caption
                    required property bool failed
                    required property bool isEnabled
                    required property string systemImage
                    required property string themeColorHex
                    objectName: "standing-row-" + agentId
                    width: agentList.width
                    height: Math.max(44, texts.implicitHeight + 8)
                    color: hover.hovered ? Qt.alpha(PelColor.surfaceInset, 0.6) : "transparent"
                    HoverHandler { id: hover }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.RightButton
                        onClicked: rowMenu.popup()
                    }
                    RowLayout {
                        anchors { fill: parent; leftMargin: PelSpace.m; rightMargin: PelSpace.m }
                        spacing: 12
                        PelSymbol { Layout.preferredWidth: 26; name: row.systemImage; pointSize: AppFont.headline.pixelSize; color: row.themeColorHex }
                        Column {
                            id: texts
                            Layout.fillWidth: true
                            spacing: 2
                            Text { width: parent.width; text: row.name; font: AppFont.headline; color: PelColor.textPrimary; elide: Text.ElideRight; textFormat: Text.PlainText }
                            Text {
                                objectName: "standing-caption"
                                width: parent.width; text: row.caption; font: AppFont.caption
                                color: row.failed ? PelColor.statusDanger : PelColor.textSecondary
                                maximumLineCount: 2; wrapMode: Text.Wrap; elide: Text.ElideRight; textFormat: Text.PlainText
                            }
                        }
                        BusyIndicator { visible: root.list.runningAgentId === row.agentId; running: visible; Layout.preferredWidth: 20; Layout.preferredHeight: 20 }
                        PelSwitch {
                            objectName: "standing-switch"
                            visible: root.list.runningAgentId !== row.agentId
                            checked: row.isEnabled
                            onToggled: root.list.setEnabled(row.agentId, checked)
                        }
                    }
                    Menu {
                        id: rowMenu
                        MenuItem { text: "Run now"; onTriggered: root.list.runNow(row.agentId) }
                        MenuItem { text: "Edit"; onTriggered: root.list.edit(row.agentId) }
                        MenuSeparator {}
                        MenuItem { text: "Delete"; onTriggered: root.list.deleteAgent(row.agentId) }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: PelColor.borderHairline }
        Text {
            Layout.fillWidth: true
            Layout.margins: 8
            text: root.list ? root.list.footnote : ""
            textFormat: Text.PlainText
            font: AppFont.caption; color: PelColor.textSecondary; wrapMode: Text.Wrap
        }
    }

    Loader {
        anchors.fill: parent
        active: root.list !== null && root.list.editor !== null
        sourceComponent: StandingAgentEditorSheet { editor: root.list.editor; preferredWidth: width; preferredHeight: height; margin: 0 }
    }
}
