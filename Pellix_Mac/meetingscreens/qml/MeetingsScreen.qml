import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Recorded meetings, newest first, with the recorder sheet and one meeting's detail beside.
Rectangle {
    id: root
    required property QtObject screen
    signal back()
    objectName: "meetings-screen"
    color: PelColor.surfaceCanvas

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: root.screen.detail === null

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            PelButton { objectName: "meetings-back"; role: "secondary"; text: "Back"; onClicked: root.back() }
            Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "Meetings"; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
            PelButton { objectName: "meetings-record"; text: root.screen.isRecording ? "Recording…" : "Record"; onClicked: root.screen.openRecorder() }
        }
        Text {
            objectName: "meetings-consent-note"
            Layout.fillWidth: true
            Layout.leftMargin: PelSpace.m; Layout.rightMargin: PelSpace.m
            visible: text.length > 0
            text: root.screen.consentNote
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: PelFont.caption
            color: PelColor.textSecondary
        }
        PelEmptyState {
            objectName: "meetings-empty"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.screen.count === 0
            systemImage: "waveform"
            title: "No Meetings Yet"
            message: "Record a meeting or a voice note: it is transcribed on this computer and summarised by your default agent."
        }
        ListView {
            id: list
            objectName: "meetings-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.screen.count > 0
            clip: true
            spacing: 8
            topMargin: PelSpace.s
            model: root.screen.meetings
            delegate: Rectangle {
                id: row
                required property string meetingId
                required property string title
                required property string subtitle
                required property string summary
                required property bool summarising
                required property string errorText
                objectName: "meeting-row-" + meetingId
                width: ListView.view.width - 2 * PelSpace.m
                x: PelSpace.m
                implicitHeight: rowColumn.implicitHeight + 20
                radius: 10
                color: PelColor.surfaceInset
                MouseArea { anchors.fill: parent; onClicked: root.screen.openMeeting(row.meetingId) }
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 10
                    PelSymbol { name: "waveform"; color: PelColor.accentFill }
                    ColumnLayout {
                        id: rowColumn
                        Layout.fillWidth: true
                        spacing: 2
                        Text { Layout.fillWidth: true; text: row.title; textFormat: Text.PlainText; elide: Text.ElideRight; font: PelFont.headline; color: PelColor.textPrimary }
                        Text { Layout.fillWidth: true; text: row.subtitle; textFormat: Text.PlainText; elide: Text.ElideRight; font: PelFont.caption; color: PelColor.textSecondary }
                        Text {
                            objectName: "meeting-row-summary"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: row.summarising ? "Summarising…" : (row.errorText.length > 0 ? row.errorText : row.summary)
                            textFormat: Text.PlainText
                            maximumLineCount: 2
                            wrapMode: Text.WordWrap
                            elide: Text.ElideRight
                            font: PelFont.callout
                            color: row.errorText.length > 0 ? PelColor.statusDanger : PelColor.textSecondary
                        }
                    }
                    PelIconButton { objectName: "meeting-delete"; systemImage: "trash"; label: "Delete"; onClicked: root.screen.deleteMeeting(row.meetingId) }
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.screen.detail !== null
        sourceComponent: MeetingDetail { detail: root.screen.detail; onClosed: root.screen.closeMeeting() }
    }

    // The recorder sheet: it only shows the root's recorder, which goes on when the sheet closes.
    Rectangle {
        objectName: "meetings-recorder-sheet"
        anchors.fill: parent
        visible: root.screen.sheetOpen
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 460)
            height: Math.min(parent.height - 40, sheetColumn.implicitHeight + 32)
            radius: 14
            color: PelColor.surfaceElevated
            ColumnLayout {
                id: sheetColumn
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10
                Text { text: root.screen.isRecording ? "Recording" : "New Recording"; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
                TextField {
                    background: PelFieldBackground {}
                    id: titleField
                    objectName: "meetings-title-field"
                    Layout.fillWidth: true
                    enabled: root.screen.recorderState === "idle" || root.screen.recorderState === "failed"
                    placeholderText: "Title (optional)"
                }
                RowLayout {
                    id: sources
                    property int selected: 0
                    spacing: 6
                    enabled: titleField.enabled
                    Repeater {
                        model: ["Microphone", "System audio", "Both"]
                        PelChip {
                            required property int index
                            required property string modelData
                            title: modelData
                            selected: sources.selected === index
                            MouseArea { anchors.fill: parent; onClicked: sources.selected = parent.index }
                        }
                    }
                }
                Text {
                    objectName: "meetings-system-note"
                    Layout.fillWidth: true
                    visible: sources.selected !== 0
                    text: root.screen.systemAudioNote
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: PelFont.caption
                    color: PelColor.textSecondary
                }
                Text {
                    objectName: "meetings-clock"
                    text: root.screen.elapsedText
                    textFormat: Text.PlainText
                    font: PelFont.title2
                    color: root.screen.isRecording ? PelColor.statusDanger : PelColor.textSecondary
                }
                Text {
                    objectName: "meetings-recorder-message"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.screen.recorderState === "failed" ? root.screen.recorderMessage : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: PelColor.statusDanger
                }
                ListView {
                    objectName: "meetings-live-transcript"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 140
                    clip: true
                    model: root.screen.liveTranscript
                    delegate: Text {
                        required property var modelData
                        width: ListView.view.width
                        text: modelData.time + "  " + modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: PelColor.textPrimary
                    }
                    footer: Text {
                        width: ListView.view ? ListView.view.width : 0
                        text: root.screen.liveText
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.italic: true
                        color: PelColor.textSecondary
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    PelButton {
                        objectName: "meetings-cancel"
                        role: "secondary"
                        text: root.screen.isRecording ? "Discard" : "Close"
                        onClicked: root.screen.isRecording ? root.screen.cancelRecording() : root.screen.closeRecorder()
                    }
                    PelButton {
                        objectName: "meetings-start-stop"
                        text: root.screen.isRecording ? "Stop & Summarise" : "Start"
                        enabled: root.screen.recorderState !== "preparing" && root.screen.recorderState !== "finishing"
                        onClicked: root.screen.isRecording ? root.screen.stopRecording()
                                                           : root.screen.startRecording(titleField.text, sources.selected)
                    }
                }
            }
        }
    }
}
