import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// One meeting: its summary, decisions, action items (each can become a reminder), open
// questions and the transcript, whose speakers can be named.
Rectangle {
    id: root
    // Read through "?.": the screen lets go of the meeting while this view is still bound to it.
    required property QtObject detail
    signal closed()
    objectName: "meeting-detail"
    color: PelColor.surfaceCanvas

    component Heading: Text { textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary; Layout.topMargin: 8 }
    component Line: Text { Layout.fillWidth: true; textFormat: Text.PlainText; wrapMode: Text.WordWrap; color: PelColor.textPrimary }

    PelEmptyState {
        objectName: "meeting-detail-missing"
        anchors.fill: parent
        visible: root.detail !== null && !root.detail.exists
        systemImage: "waveform"
        title: "Meeting not found"
        actionTitle: "Meetings"
        action: function() { root.closed() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: !!(root.detail?.exists)
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            PelButton { objectName: "meeting-detail-back"; role: "secondary"; text: "Meetings"; onClicked: root.closed() }
            TextField {
                background: PelFieldBackground {}
                objectName: "meeting-detail-title"
                Layout.fillWidth: true
                text: root.detail?.title ?? ""
                onEditingFinished: if (text !== root.detail?.title) root.detail?.rename(text)
            }
            PelButton {
                objectName: "meeting-detail-summarise"
                text: root.detail?.summarising ? "Summarising…" : (root.detail?.hasSummary ? "Summarise Again" : "Summarise")
                enabled: !root.detail?.summarising
                onClicked: root.detail?.summarise()
            }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: body.implicitHeight + 2 * PelSpace.m
            clip: true
            ColumnLayout {
                id: body
                x: PelSpace.m
                y: PelSpace.m
                width: parent.width - 2 * PelSpace.m
                spacing: 6
                Text { objectName: "meeting-detail-subtitle"; text: root.detail?.subtitle ?? ""; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                Line { objectName: "meeting-detail-error"; visible: text.length > 0; text: root.detail?.errorText ?? ""; color: PelColor.statusDanger }
                Line { objectName: "meeting-detail-notice"; visible: text.length > 0; text: root.detail?.notice ?? ""; color: PelColor.textSecondary }
                Rectangle {
                    objectName: "meeting-detail-consent"
                    Layout.fillWidth: true
                    visible: !!(root.detail?.asksConsent)
                    implicitHeight: consentColumn.implicitHeight + 24
                    radius: 10
                    color: PelColor.surfaceInset
                    ColumnLayout {
                        id: consentColumn
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 6
                        Text { text: root.detail?.consentTitle ?? ""; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
                        Line { text: root.detail?.consentBody ?? "" }
                        RowLayout {
                            Item { Layout.fillWidth: true }
                            PelButton { objectName: "meeting-consent-decline"; role: "secondary"; text: root.detail?.consentDeclineTitle ?? ""; onClicked: root.detail?.declineConsent() }
                            PelButton { objectName: "meeting-consent-agree"; text: root.detail?.consentAgreeTitle ?? ""; onClicked: root.detail?.agreeToConsent() }
                        }
                    }
                }
                Line { objectName: "meeting-detail-progress"; visible: !!(root.detail?.summarising); text: "Summarising…"; color: PelColor.textSecondary }
                Heading { visible: !!(root.detail?.hasSummary && !root.detail?.summarising); text: "Summary" }
                Line { objectName: "meeting-detail-summary"; visible: !!(root.detail?.hasSummary && !root.detail?.summarising); text: root.detail?.summary ?? "" }
                Text { visible: !!(root.detail?.hasSummary && !root.detail?.summarising); text: root.detail?.summarisedWith ?? ""; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                Heading { visible: root.detail?.decisions.length > 0; text: "Decisions" }
                Repeater { model: root.detail?.decisions ?? []; Line { required property string modelData; text: "• " + modelData } }
                Heading { visible: root.detail?.actionItems.length > 0; text: "Action Items" }
                Repeater {
                    model: root.detail?.actionItems ?? []
                    Item {
                        required property var modelData
                        Layout.fillWidth: true
                        implicitHeight: Math.max(itemText.implicitHeight, reminder.implicitHeight)
                        Text {
                            id: itemText
                            anchors.left: parent.left
                            anchors.right: reminder.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.detail.length > 0 ? modelData.title + " — " + modelData.detail : modelData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            color: PelColor.textPrimary
                        }
                        PelButton {
                            id: reminder
                            objectName: "meeting-reminder-" + modelData.id
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            role: "secondary"
                            text: modelData.reminderCreated ? "Reminder added" : "Add Reminder"
                            enabled: !modelData.reminderCreated
                            onClicked: root.detail?.createReminder(modelData.id)
                        }
                    }
                }
                Heading { visible: root.detail?.openQuestions.length > 0; text: "Open Questions" }
                Repeater { model: root.detail?.openQuestions ?? []; Line { required property string modelData; text: "• " + modelData } }
                Heading { text: "Transcript" }
                Line { visible: root.detail?.transcript.length === 0; text: "Nothing was transcribed."; color: PelColor.textSecondary }
                Repeater {
                    objectName: "meeting-detail-transcript"
                    model: root.detail?.transcript ?? []
                    RowLayout {
                        id: transcriptRow
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 8
                        Text { text: modelData.time; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary; Layout.alignment: Qt.AlignTop }
                        // The first voice in the accent colour, every other in the chart colour.
                        Text {
                            objectName: "meeting-speaker-" + transcriptRow.index
                            Layout.alignment: Qt.AlignTop
                            text: modelData.speaker
                            textFormat: Text.PlainText
                            font.pixelSize: PelFont.caption.pixelSize
                            font.bold: true
                            color: modelData.turn === 0 ? PelColor.accentFill : PelColor.chart4
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: renameSpeaker.openFor(modelData.turn, modelData.storedName)
                            }
                        }
                        Line { text: modelData.text }
                    }
                }
                Text {
                    objectName: "meeting-detail-audio"
                    Layout.topMargin: 12
                    text: root.detail?.audioLine ?? ""
                    textFormat: Text.PlainText
                    font: PelFont.caption
                    color: PelColor.textTertiary
                }
            }
        }
    }

    // "Rename speaker": the name applies to every segment of that turn.
    Popup {
        id: renameSpeaker
        objectName: "meeting-rename-speaker"
        property int turn: -1
        function openFor(t, stored) { turn = t; nameField.text = stored; open(); nameField.forceActiveFocus() }
        anchors.centerIn: parent
        modal: true
        padding: PelSpace.l
        onClosed: turn = -1
        background: Rectangle { radius: 12; color: PelColor.surfaceElevated; border.color: PelColor.borderHairline }
        contentItem: ColumnLayout {
            spacing: PelSpace.m
            width: 320
            Text { text: "Rename speaker"; textFormat: Text.PlainText; font: PelFont.headline; color: PelColor.textPrimary }
            Text {
                Layout.preferredWidth: 320
                wrapMode: Text.Wrap
                text: "Turns are split on pauses, so one person may appear under both labels when the conversation overlaps."
                textFormat: Text.PlainText
                font: PelFont.caption
                color: PelColor.textSecondary
            }
            TextField { id: nameField; objectName: "meeting-rename-speaker-name"; Layout.fillWidth: true; placeholderText: "Name"; background: PelFieldBackground {} }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                PelButton { role: "secondary"; text: "Cancel"; onClicked: renameSpeaker.close() }
                PelButton {
                    objectName: "meeting-rename-speaker-save"
                    text: "Save"
                    onClicked: {
                        if (renameSpeaker.turn >= 0) root.detail?.renameSpeaker(renameSpeaker.turn, nameField.text)
                        renameSpeaker.close()
                    }
                }
            }
        }
    }
}
