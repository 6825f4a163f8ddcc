import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ChatWindow

// A discussion that may be running: its toolbar, the rows with the streaming reply, search,
// the consensus panel, who is speaking, and the one panel for what can be done now.
Rectangle {
    id: root
    required property var screen
    objectName: "live-discussion"
    color: PelColor.surfaceCanvas

    Component.onCompleted: screen.appeared()
    // The anchor is the row in the middle of what is in view, not the last one made (the list
    // makes rows for its cache buffer off screen).
    Component.onDestruction: screen.disappeared(list.indexAt(list.width / 2, list.contentY + list.height / 2))

    Connections {
        target: root.screen
        function onScrollRequested(row, anchor, animated) {
            list.positionViewAtIndex(row, anchor === "center" ? ListView.Center : ListView.End)
        }
        function onFocusComposer() { userField.forceActiveFocus() }
    }

    component Badge: Rectangle {
        property string symbol
        property string word
        property color tone
        property color fill
        implicitWidth: badgeRow.implicitWidth + 16; implicitHeight: badgeRow.implicitHeight + 8
        radius: height / 2; color: fill
        Row {
            id: badgeRow
            anchors.centerIn: parent; spacing: 4
            Rectangle { visible: parent.parent.symbol === ""; width: 8; height: 8; radius: 4; color: "#34C759"; anchors.verticalCenter: parent.verticalCenter }
            PelSymbol { visible: parent.parent.symbol !== ""; name: parent.parent.symbol; pointSize: 10; color: parent.parent.tone }
            Text { textFormat: Text.PlainText; text: parent.parent.word; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: parent.parent.tone }
        }
    }
    component Pill: Rectangle {
        property string symbol
        property string word
        property color tone
        signal clicked()
        implicitWidth: pillRow.implicitWidth + 44; implicitHeight: pillRow.implicitHeight + 20
        radius: height / 2
        Row {
            id: pillRow
            anchors.centerIn: parent; spacing: 6
            PelSymbol { name: parent.parent.symbol; pointSize: 11; color: parent.parent.tone; anchors.verticalCenter: parent.verticalCenter }
            Text { textFormat: Text.PlainText; text: parent.parent.word; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: parent.parent.tone }
        }
        MouseArea { anchors.fill: parent; onClicked: parent.clicked() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Toolbar.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.s
            spacing: 8
            Text {
                objectName: "live-discussion-title"
                Layout.fillWidth: true; elide: Text.ElideRight
                text: root.screen.title; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText
            }
            PelIconButton { objectName: "live-discussion-search"; systemImage: "magnifyingglass"; label: "Search in discussion"; onClicked: root.screen.showSearchBar = !root.screen.showSearchBar }
            Rectangle {
                visible: root.screen.playbookIcon !== ""
                implicitWidth: playbookText.implicitWidth + 12; implicitHeight: playbookText.implicitHeight + 8
                radius: height / 2; color: Qt.alpha(PelColor.chart4, 0.1)
                Text { id: playbookText; anchors.centerIn: parent; text: root.screen.playbookIcon; font: AppFont.caption; textFormat: Text.PlainText }
            }
            PelSymbol { visible: root.screen.hasGroundingDocument; name: "doc.text.fill"; pointSize: 11; color: PelColor.accentFill }
            PelIconButton {
                objectName: "live-discussion-report"
                visible: root.screen.canShowReport
                systemImage: "doc.richtext"; label: "Discussion Report"
                onClicked: reportLoader.active = true
            }
            PelIconButton {
                objectName: "live-discussion-voice"
                visible: root.screen.offersSpeech
                label: root.screen.voiceModeEnabled ? "Turn off voice mode" : "Turn on voice mode"
                ToolTip.visible: hovered
                ToolTip.text: label
                contentItem: PelSymbol {
                    name: root.screen.voiceModeEnabled ? "speaker.wave.2.fill" : "speaker.slash"
                    pointSize: 17
                    color: root.screen.voiceModeEnabled ? PelColor.accentFill : PelColor.textSecondary
                }
                onClicked: root.screen.toggleVoiceMode()
            }
            PelIconButton {
                objectName: "live-discussion-roundtable"
                visible: root.screen.offersSpeech
                label: root.screen.roundtableEnabled ? "Turn off Roundtable listen mode" : "Listen to the discussion as a Roundtable"
                ToolTip.visible: hovered
                ToolTip.text: label
                contentItem: PelSymbol {
                    name: root.screen.roundtableEnabled ? "person.3.sequence.fill" : "person.3.sequence"
                    pointSize: 17
                    color: root.screen.roundtableEnabled ? PelColor.accentFill : PelColor.textSecondary
                }
                onClicked: root.screen.toggleRoundtable()
            }
            Badge {
                // The state's look; none before the discussion started.
                readonly property var look: ({
                    live: { symbol: "", word: "Live", tone: PelColor.statusSuccess, fill: Qt.alpha("#34C759", 0.1) },
                    paused: { symbol: "pause.fill", word: "Paused", tone: PelColor.statusWarning, fill: Qt.alpha(PelColor.chart3, 0.1) },
                    done: { symbol: "checkmark.circle.fill", word: "Done", tone: PelColor.textSecondary, fill: Qt.alpha(PelColor.textSecondary, 0.15) }
                })[root.screen.badge]
                objectName: "live-discussion-badge"
                visible: look !== undefined
                symbol: look ? look.symbol : ""
                word: look ? look.word : ""
                tone: look ? look.tone : "transparent"
                fill: look ? look.fill : "transparent"
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }

        Text {
            objectName: "live-discussion-error"
            visible: root.screen.errorLine !== ""
            Layout.fillWidth: true; Layout.margins: PelSpace.s
            wrapMode: Text.Wrap; text: root.screen.errorLine
            font: AppFont.callout; color: PelColor.statusDanger; textFormat: Text.PlainText
            MouseArea { anchors.fill: parent; onClicked: root.screen.dismissError() }
        }

        // Messages.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "live-discussion-list"
                anchors.fill: parent
                anchors.margins: PelSpace.m
                clip: true
                spacing: 14
                model: root.screen.messages
                ScrollBar.vertical: ScrollBar {}
                readonly property bool atEnd: contentHeight <= height || contentY + height >= contentHeight + originY - 2
                onAtEndChanged: root.screen.nearBottom = atEnd
                onCountChanged: if (root.screen.nearBottom) Qt.callLater(positionViewAtEnd)
                delegate: GroupMessageRow {
                    required property var model
                    screen: root.screen
                    messageId: model.messageId; layout: model.layout; content: model.content
                    agentName: model.agentName; providerModel: model.providerModel
                    hasProfile: model.hasProfile; isOrchestratorPersona: model.isOrchestratorPersona
                    avatarSystemImage: model.avatarSystemImage; themeColorHex: model.themeColorHex
                    characterId: model.characterId; speakerColor: model.speakerColor
                    isCurrentMatch: model.isCurrentMatch
                }
                footer: Item {
                    width: list.width
                    height: streamingRow.visible ? streamingRow.implicitHeight + 14 : 1
                    GroupMessageRow {
                        id: streamingRow
                        objectName: "live-discussion-streaming"
                        y: 14
                        width: list.width
                        visible: root.screen.hasStreaming
                        streaming: true
                        screen: root.screen
                        messageId: root.screen.streamingId; layout: "agent"; content: root.screen.streamingContent
                        agentName: root.screen.streamingAgentName; providerModel: root.screen.streamingModel
                        hasProfile: root.screen.streamingLook.hasProfile ?? false
                        isOrchestratorPersona: root.screen.streamingLook.isOrchestratorPersona ?? false
                        avatarSystemImage: root.screen.streamingLook.avatarSystemImage ?? ""
                        themeColorHex: root.screen.streamingLook.themeColorHex ?? ""
                        characterId: root.screen.streamingLook.characterId ?? ""
                        speakerColor: root.screen.streamingLook.speakerColor ?? "#AF52DE"
                        onImplicitHeightChanged: if (root.screen.nearBottom) Qt.callLater(list.positionViewAtEnd)
                    }
                }
            }
            ChatSearchBar {
                visible: root.screen.showSearchBar
                anchors { top: parent.top; left: parent.left; right: parent.right }
                screen: root.screen
            }
            Column {
                anchors { right: parent.right; bottom: parent.bottom; margins: PelSpace.m }
                spacing: 8
                PelIconButton { systemImage: "arrow.up.circle.fill"; label: "Scroll to top"; onClicked: list.positionViewAtBeginning() }
                PelIconButton {
                    objectName: "live-discussion-to-bottom"
                    visible: !root.screen.nearBottom
                    systemImage: "arrow.down.circle.fill"; label: "Scroll to bottom"
                    onClicked: { list.positionViewAtEnd(); root.screen.nearBottom = true }
                }
            }
        }

        // Consensus tracker.
        ColumnLayout {
            objectName: "live-discussion-consensus"
            visible: root.screen.showsConsensus
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: consensusHeader.implicitHeight + 16
                color: Qt.alpha(PelColor.chart4, 0.06)
                RowLayout {
                    id: consensusHeader
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: PelSpace.m; rightMargin: PelSpace.m }
                    spacing: 8
                    PelSymbol { name: "chart.bar.fill"; pointSize: 11; color: PelColor.chart4 }
                    Text { text: "Consensus Tracker"; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: PelColor.textPrimary }
                    Item { Layout.fillWidth: true }
                    Text { textFormat: Text.PlainText; text: root.screen.consensusCountText; font: AppFont.caption; color: PelColor.textSecondary }
                    PelSymbol { name: root.screen.consensusExpanded ? "chevron.up" : "chevron.down"; pointSize: 11; color: PelColor.textSecondary }
                }
                MouseArea { anchors.fill: parent; onClicked: root.screen.toggleConsensusExpanded() }
            }
            Rectangle {
                visible: root.screen.consensusExpanded
                Layout.fillWidth: true
                implicitHeight: claims.implicitHeight + 16
                color: Qt.alpha(PelColor.chart4, 0.03)
                Column {
                    id: claims
                    x: PelSpace.m; y: 8; width: parent.width - 2 * PelSpace.m; spacing: 6
                    Repeater {
                        model: root.screen.consensusItems
                        delegate: RowLayout {
                            required property var modelData
                            width: claims.width; spacing: 8
                            Rectangle {
                                width: 8; height: 8; radius: 4
                                color: modelData.dotTone === "systemGreen" ? "#34C759" : modelData.dotTone === "chart3" ? PelColor.chart3 : "#FF3B30"
                            }
                            Text { Layout.fillWidth: true; maximumLineCount: 2; wrapMode: Text.Wrap; elide: Text.ElideRight; text: modelData.claim; font: AppFont.caption; color: PelColor.textPrimary; textFormat: Text.PlainText }
                            Text { textFormat: Text.PlainText; text: modelData.percentText; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: PelColor[modelData.textTone] }
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }
        }

        // Bottom area.
        Rectangle { Layout.fillWidth: true; height: 1; color: PelColor.borderHairline }
        Rectangle {
            objectName: "live-discussion-speaking"
            visible: root.screen.currentSpeaker !== ""
            Layout.fillWidth: true
            implicitHeight: speakingRow.implicitHeight + 12
            color: Qt.alpha(PelColor.accentFill, 0.08)
            RowLayout {
                id: speakingRow
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: PelSpace.m; rightMargin: PelSpace.m }
                spacing: 8
                PelSymbol {
                    name: "waveform"; pointSize: 11; color: PelColor.accentFill
                    SequentialAnimation on opacity {
                        running: parent.visible; loops: Animation.Infinite
                        NumberAnimation { to: 0.35; duration: 600 }
                        NumberAnimation { to: 1; duration: 600 }
                    }
                }
                Text { text: root.screen.currentSpeaker + " is speaking..."; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: PelColor.accentFill; textFormat: Text.PlainText }
                Item { Layout.fillWidth: true }
            }
        }

        // The user's turn.
        ColumnLayout {
            objectName: "live-discussion-composer"
            visible: root.screen.panel === "composer"
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                Layout.alignment: Qt.AlignHCenter; Layout.topMargin: 10
                implicitWidth: Math.min(promptText.implicitWidth + 28, root.width - 24); implicitHeight: promptText.implicitHeight + 12
                radius: height / 2; color: Qt.alpha(PelColor.accentFill, 0.08)
                Text { id: promptText; anchors.centerIn: parent; width: Math.min(implicitWidth, parent.width - 28); wrapMode: Text.Wrap; text: root.screen.userTurnPrompt; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
            }
            RowLayout {
                Layout.fillWidth: true; Layout.leftMargin: 12; Layout.rightMargin: 12
                spacing: 10
                TextArea {
                    id: userField
                    objectName: "live-discussion-user-field"
                    Layout.fillWidth: true
                    placeholderText: "Share your thoughts..."
                    wrapMode: TextEdit.Wrap; textFormat: TextEdit.PlainText
                }
                PelIconButton {
                    objectName: "live-discussion-send"
                    systemImage: "arrow.up"; label: "Send"
                    enabled: userField.text.replace(/^[ \t]+|[ \t]+$/g, "") !== ""
                    onClicked: { const t = userField.text; userField.text = ""; root.screen.sendUserTurn(t) }
                }
            }
            PelTextButton { Layout.alignment: Qt.AlignHCenter; Layout.bottomMargin: 10; text: "Skip turn"; onClicked: root.screen.skipTurn() }
        }

        // Agents are talking.
        ColumnLayout {
            objectName: "live-discussion-running"
            visible: root.screen.panel === "running"
            Layout.fillWidth: true
            spacing: 0
            RowLayout {
                Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 8; Layout.bottomMargin: 4
                spacing: 8
                Row {
                    spacing: 4
                    Rectangle { width: 6; height: 6; radius: 3; color: Qt.alpha("#007AFF", 0.8) }
                    Rectangle { width: 6; height: 6; radius: 3; color: Qt.alpha("#AF52DE", 0.6) }
                    Rectangle { width: 6; height: 6; radius: 3; color: Qt.alpha("#5856D6", 0.4) }
                }
                Text { text: "Agents are discussing..."; font: AppFont.caption; color: PelColor.textSecondary }
                Item { Layout.fillWidth: true }
                PelIconButton { objectName: "live-discussion-pause"; systemImage: "pause.circle.fill"; label: "Pause"; onClicked: root.screen.pause() }
                PelIconButton { objectName: "live-discussion-stop"; systemImage: "stop.circle.fill"; label: "Stop"; onClicked: root.screen.end() }
            }
            RowLayout {
                Layout.fillWidth: true; Layout.leftMargin: 12; Layout.rightMargin: 12; Layout.bottomMargin: 10
                spacing: 10
                TextArea {
                    id: interruptField
                    objectName: "live-discussion-interrupt-field"
                    Layout.fillWidth: true
                    placeholderText: "Interrupt with a message..."
                    wrapMode: TextEdit.Wrap; textFormat: TextEdit.PlainText
                }
                PelIconButton {
                    systemImage: "arrow.up"; label: "Interrupt"
                    enabled: interruptField.text.replace(/^[ \t]+|[ \t]+$/g, "") !== ""
                    onClicked: if (root.screen.interrupt(interruptField.text)) { interruptField.text = ""; interruptField.focus = false }
                }
            }
        }

        // Paused.
        ColumnLayout {
            objectName: "live-discussion-paused"
            visible: root.screen.panel === "paused"
            Layout.fillWidth: true
            spacing: 12
            RowLayout {
                Layout.alignment: Qt.AlignHCenter; Layout.topMargin: 12; spacing: 8
                PelSymbol { name: "pause.circle.fill"; pointSize: 18; color: PelColor.statusWarning }
                Text { text: "Discussion paused"; font: AppFont.callout; color: PelColor.textSecondary }
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter; Layout.bottomMargin: 12; spacing: 12
                Pill {
                    objectName: "live-discussion-resume"
                    symbol: "play.fill"; word: "Resume"
                    tone: "white"
                    color: "#34C759"
                    onClicked: root.screen.resume()
                }
                Pill { symbol: "checkmark"; word: "End"; tone: PelColor.textSecondary; color: Qt.alpha(PelColor.textSecondary, 0.15); onClicked: root.screen.end() }
            }
            Item { Layout.fillWidth: true }  // the panel spans the screen, so its rows centre
        }

        // Finished (or not started).
        ColumnLayout {
            objectName: "live-discussion-complete"
            visible: root.screen.panel === "complete"
            Layout.fillWidth: true
            spacing: 10
            RowLayout {
                Layout.alignment: Qt.AlignHCenter; Layout.topMargin: 12; spacing: 8
                PelSymbol { name: "checkmark.circle.fill"; pointSize: 14; color: PelColor.statusSuccess }
                Text { text: "Discussion complete"; font: AppFont.callout; color: PelColor.textSecondary }
            }
            Pill {
                Layout.alignment: Qt.AlignHCenter; Layout.bottomMargin: 12
                symbol: "arrow.counterclockwise"; word: "Reopen Discussion"; tone: PelColor.chart4; color: Qt.alpha(PelColor.chart4, 0.1)
                onClicked: root.screen.resume()
            }
            Item { Layout.fillWidth: true }
        }
    }

    Loader {
        id: reportLoader
        // Over the whole window, as a sheet.
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 10
        active: false
        sourceComponent: DiscussionReportSheet {
            report: root.screen.makeReportSheet()
            onClosed: reportLoader.active = false
        }
    }
    Loader {
        objectName: "live-discussion-save-prompt"
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.fill: parent
        z: 11
        active: root.screen.savePromptSheet !== null
        onActiveChanged: if (active) setSource("qrc:/qt/qml/Pellix/ChatLibrary/qml/PromptEditorSheet.qml",
                                               { editor: root.screen.savePromptSheet })
    }
}
