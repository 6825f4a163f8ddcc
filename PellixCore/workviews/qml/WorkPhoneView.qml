import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Work

// The runs another of the user's computers shares: a note, the rows (or the empty state), or
// what to do first. Refreshes each time it comes on screen; Refresh asks at once.
Rectangle {
    id: root
    objectName: "work.screen"
    property WorkPhoneViewModel model
    signal openRun(string runId)
    color: PelColor.surfaceCanvas
    Accessible.name: model ? model.title : ""

    // On screen: the stack's current page in a shown window.
    Binding {
        target: root.model
        property: "onScreen"
        when: root.model !== null
        value: root.current && root.windowShown
    }
    readonly property bool current: StackView.status === StackView.Active
    readonly property bool windowShown: Window.window !== null && Window.window.visible

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            spacing: PelSpace.s
            Text {
                objectName: "work.title"
                Layout.fillWidth: true
                text: root.model ? root.model.title : ""
                textFormat: Text.PlainText
                font: PelFont.title3
                color: PelColor.textPrimary
                Accessible.role: Accessible.Heading
            }
            PelButton {
                objectName: "work-refresh"
                visible: root.model !== null && root.model.content === "list"
                role: "secondary"
                text: root.model ? root.model.refreshTitle : ""
                onClicked: root.model.refresh()
            }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: !root.model || root.model.content === "hidden" ? hidden
                           : root.model.content === "needsSync" ? needsSync : list
        }
    }

    Component {
        id: hidden
        Item {
            PelEmptyState {
                objectName: "work.hidden"
                anchors.centerIn: parent
                systemImage: "folder.badge.gearshape"
                title: root.model ? root.model.title : ""
            }
        }
    }
    Component {
        id: needsSync
        Flickable {
            contentHeight: syncForm.implicitHeight
            clip: true
            PlusForm {
                id: syncForm
                width: parent.width
                PlusIntro {
                    objectName: "work.needssync"
                    width: parent.width
                    systemImage: "folder.badge.gearshape"
                    message: root.model.needsSyncMessage
                    tint: PelColor.textSecondary
                }
            }
        }
    }
    Component {
        id: list
        ListView {
            id: runs
            objectName: "work.list"
            clip: true
            model: root.model.runs
            spacing: PelSpace.xs
            leftMargin: PelSpace.l
            rightMargin: PelSpace.l
            header: Column {
                width: runs.width - runs.leftMargin - runs.rightMargin
                spacing: PelSpace.m
                bottomPadding: PelSpace.m
                PlusNote {
                    objectName: "work.maconly"
                    width: parent.width
                    text: root.model.note
                }
                PelEmptyState {
                    objectName: "work.empty"
                    visible: root.model.empty
                    width: parent.width
                    systemImage: "folder"
                    title: root.model.noRunsTitle
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.model.noRunsTitle
                }
            }
            delegate: ItemDelegate {
                id: row
                required property string runId
                required property string title
                required property string goal
                required property bool refreshing
                required property string status
                required property string rawState
                required property string accessibleName
                objectName: "work-run-row-" + runId
                width: runs.width - runs.leftMargin - runs.rightMargin
                Accessible.name: accessibleName
                onClicked: root.openRun(runId)
                background: PelCardBackground { cornerRadius: PelRadius.m }
                contentItem: ColumnLayout {
                    spacing: 8
                    // Title and status side by side while both fit, else stacked.
                    Item {
                        id: head
                        readonly property bool sideBySide: width >= titleText.implicitWidth + 8 + statusHolder.implicitWidth
                        Layout.fillWidth: true
                        implicitHeight: sideBySide ? Math.max(28, titleText.height, statusHolder.implicitHeight)
                                                   : Math.max(28, titleText.height + 4 + statusHolder.implicitHeight)
                        Text {
                            id: titleText
                            objectName: "work.run.title"
                            width: head.sideBySide ? head.width - 8 - statusHolder.implicitWidth : head.width
                            y: head.sideBySide ? (head.height - height) / 2 : 0
                            text: row.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font: PelFont.headline
                            color: PelColor.textPrimary
                        }
                        Item {
                            id: statusHolder
                            x: head.sideBySide ? head.width - width : 0
                            y: head.sideBySide ? (head.height - height) / 2 : titleText.height + 4
                            width: implicitWidth
                            height: implicitHeight
                            implicitWidth: row.refreshing ? waitingText.implicitWidth : badge.implicitWidth
                            implicitHeight: row.refreshing ? waitingText.implicitHeight : badge.implicitHeight
                            Text {
                                id: waitingText
                                objectName: "work.run.refreshing"
                                visible: row.refreshing
                                text: row.status
                                textFormat: Text.PlainText
                                font: PelFont.caption
                                color: PelColor.textSecondary
                            }
                            WorkStateBadge {
                                id: badge
                                visible: !row.refreshing
                                rawState: row.rawState
                            }
                        }
                    }
                    Text {
                        objectName: "work.run.goal"
                        visible: row.goal.length > 0
                        Layout.fillWidth: true
                        text: row.goal
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font: PelFont.subheadline
                        color: PelColor.textSecondary
                    }
                }
            }
        }
    }
}
