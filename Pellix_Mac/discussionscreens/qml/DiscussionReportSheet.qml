import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pel

// "Discussion Report": the stored report, or one being made; its sections, Regenerate and the PDF.
Rectangle {
    id: root
    required property var report
    signal closed()
    objectName: "discussion-report-sheet"
    color: Qt.rgba(0, 0, 0, 0.35)
    Component.onCompleted: report.appeared()
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = true }

    function close() {
        report.close()
        closed()
    }
    function tint(name) {
        return ({ systemGreen: "#34C759", systemRed: "#FF3B30", systemGray: "#8E8E93" })[name] ?? PelColor[name]
    }

    component SectionCard: Rectangle {
        id: card
        property string heading
        property string emoji
        property color tone
        default property alias body: content.data
        width: parent ? parent.width : 0
        implicitHeight: column.implicitHeight + 32
        radius: 14
        color: PelColor.surfaceContent
        border.width: 1; border.color: Qt.alpha(tone, 0.1)
        Column {
            id: column
            x: 16; y: 16; width: parent.width - 32; spacing: 12
            Row {
                spacing: 6
                Text { textFormat: Text.PlainText; text: card.emoji; font: AppFont.callout }
                Text { textFormat: Text.PlainText; text: card.heading; font: AppFont.headline; color: card.tone }
            }
            Column { id: content; width: parent.width; spacing: 10 }
        }
    }

    Rectangle {
        id: sheetCard
        anchors.centerIn: parent
        width: Math.max(Math.min(640, root.width - 2 * PelSpace.l), Math.min(520, root.width))
        height: Math.max(Math.min(720, root.height - 2 * PelSpace.l), Math.min(640, root.height))
        radius: PelRadius.l
        color: PelColor.surfaceCanvas
        clip: true

        RowLayout {
            id: bar
            anchors { top: parent.top; left: parent.left; right: parent.right; margins: PelSpace.m }
            PelButton { objectName: "discussion-report-done"; role: "secondary"; text: "Done"; onClicked: root.close() }
            Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "Discussion Report"; font: PelFont.headline; color: PelColor.textPrimary }
            PelIconButton {
                visible: root.report.state === "report"
                systemImage: "ellipsis.circle"; label: "More"
                onClicked: moreMenu.popup()
                Menu {
                    id: moreMenu
                    MenuItem { visible: root.report.hasPDF; height: visible ? implicitHeight : 0; text: "Save PDF…"; onTriggered: saveDialog.open() }
                    MenuItem { visible: root.report.hasPDF; height: visible ? implicitHeight : 0; text: "Open PDF"; onTriggered: root.report.openPDF() }
                    MenuItem { text: root.report.hasPDF ? "Regenerate PDF" : "Generate PDF"; onTriggered: root.report.exportPDF() }
                    MenuItem { text: "Regenerate Report"; onTriggered: root.report.regenerate() }
                    MenuItem {
                        objectName: "share.menu.item"
                        visible: root.report.canShare; height: visible ? implicitHeight : 0
                        text: "Share decision record as a link\u2026"; onTriggered: root.report.shareDecision()
                    }
                    MenuItem {
                        objectName: "share.menu.conversation"
                        visible: root.report.canShare; height: visible ? implicitHeight : 0
                        text: "Share conversation as a link\u2026"; onTriggered: root.report.shareConversation()
                    }
                }
            }
        }

        Flickable {
            anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            contentHeight: body.implicitHeight + 2 * PelSpace.l
            clip: true
            ScrollBar.vertical: ScrollBar {}
            Column {
                id: body
                x: PelSpace.l; y: PelSpace.s
                width: parent.width - 2 * PelSpace.l
                spacing: 12

                // Generating.
                Column {
                    objectName: "discussion-report-generating"
                    visible: root.report.state === "generating"
                    width: parent.width; spacing: 20; topPadding: 80
                    BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible; scale: 1.2 }
                    Text { width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; text: root.report.progressText; font: AppFont.callout; color: PelColor.textSecondary; textFormat: Text.PlainText }
                    Text { width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; leftPadding: 40; rightPadding: 40; text: "This may take a moment depending on the length of the discussion."; font: AppFont.caption; color: PelColor.textTertiary }
                }
                // Nothing yet, or a call that failed.
                Column {
                    objectName: "discussion-report-empty"
                    visible: root.report.state === "empty" || root.report.state === "failed"
                    width: parent.width; spacing: 16; topPadding: 100
                    PelSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "doc.text.magnifyingglass"; pointSize: 36; color: Qt.alpha("#AF52DE", 0.5) }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No Report Available"; font: AppFont.headline; color: PelColor.textSecondary }
                    Text {
                        visible: root.report.state === "empty"
                        anchors.horizontalCenter: parent.horizontalCenter; text: "A report will be generated automatically."; font: AppFont.callout; color: PelColor.textTertiary
                    }
                }
                Text {
                    objectName: "discussion-report-failure"
                    visible: root.report.failureText !== ""
                    width: parent.width; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
                    text: "The report could not be made: " + root.report.failureText
                    font: AppFont.callout; color: PelColor.statusDanger; textFormat: Text.PlainText
                }
                PelButton {
                    objectName: "discussion-report-try-again"
                    visible: root.report.failureText !== "" && root.report.state !== "generating"
                    anchors.horizontalCenter: parent.horizontalCenter
                    role: "primary"; text: "Try Again"
                    onClicked: root.report.regenerate()
                }

                // The report.
                Column {
                    objectName: "discussion-report-body"
                    visible: root.report.state === "report"
                    width: parent.width; spacing: 12
                    RowLayout {
                        width: parent.width
                        PelSymbol { name: "calendar"; pointSize: 11; color: PelColor.chart4 }
                        Text { text: root.report.generatedText; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                        Item { Layout.fillWidth: true }
                    }
                    SectionCard {
                        heading: "Executive Summary"; emoji: "📋"; tone: "#AF52DE"
                        Text { width: parent.width; wrapMode: Text.Wrap; lineHeight: 1.15; text: root.report.executiveSummary; font: AppFont.callout; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    }
                    SectionCard {
                        visible: root.report.keyPoints.length > 0
                        heading: "Key Points"; emoji: "🎯"; tone: "#007AFF"
                        Repeater {
                            model: root.report.keyPoints
                            delegate: RowLayout {
                                required property var modelData
                                width: parent ? parent.width : 0; spacing: 10
                                Rectangle {
                                    Layout.alignment: Qt.AlignTop
                                    width: 20; height: 20; radius: 10; color: PelColor.accentFill
                                    Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: modelData.number; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: "white" }
                                }
                                Column {
                                    Layout.fillWidth: true; spacing: 2
                                    Text { width: parent.width; wrapMode: Text.Wrap; text: modelData.point; font: AppFont.callout; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                    Text { width: parent.width; wrapMode: Text.Wrap; text: modelData.raisedBy; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                                }
                            }
                        }
                    }
                    SectionCard {
                        visible: root.report.decisions.length > 0
                        heading: "Decisions Made"; emoji: "✅"; tone: "#34C759"
                        Repeater {
                            model: root.report.decisions
                            delegate: RowLayout {
                                required property string modelData
                                width: parent ? parent.width : 0; spacing: 8
                                PelSymbol { Layout.alignment: Qt.AlignTop; name: "checkmark.circle.fill"; pointSize: 11; color: PelColor.statusSuccess }
                                Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: modelData; font: AppFont.callout; color: PelColor.textPrimary; textFormat: Text.PlainText }
                            }
                        }
                    }
                    SectionCard {
                        visible: root.report.actionItems.length > 0
                        heading: "Action Items"; emoji: "📌"; tone: "#FF9500"
                        Repeater {
                            model: root.report.actionItems
                            delegate: RowLayout {
                                required property var modelData
                                width: parent ? parent.width : 0; spacing: 8
                                PelSymbol { Layout.alignment: Qt.AlignTop; name: "square"; pointSize: 11; color: PelColor.statusWarning }
                                Column {
                                    Layout.fillWidth: true; spacing: 2
                                    Text { width: parent.width; wrapMode: Text.Wrap; text: modelData.item; font: AppFont.callout; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                    Row {
                                        spacing: 4
                                        PelSymbol { name: "person.fill"; pointSize: 10; color: PelColor.chart4 }
                                        Text { text: modelData.assignee; font: AppFont.caption; color: PelColor.chart4; textFormat: Text.PlainText }
                                    }
                                }
                            }
                        }
                    }
                    SectionCard {
                        visible: root.report.contributions.length > 0
                        heading: "Agent Contributions"; emoji: "👥"; tone: "#5856D6"
                        Repeater {
                            model: root.report.contributions
                            delegate: Column {
                                required property var modelData
                                width: parent ? parent.width : 0; spacing: 10
                                RowLayout {
                                    width: parent.width; spacing: 10
                                    PelSymbol { Layout.alignment: Qt.AlignTop; name: "person.crop.circle.fill"; pointSize: 18; color: PelColor.chart1 }
                                    Column {
                                        Layout.fillWidth: true; spacing: 4
                                        RowLayout {
                                            width: parent.width
                                            Text { text: modelData.agentName; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                            Item { Layout.fillWidth: true }
                                            Rectangle {
                                                implicitWidth: countText.implicitWidth + 16; implicitHeight: countText.implicitHeight + 4; radius: height / 2
                                                color: Qt.alpha(PelColor.textSecondary, 0.15)
                                                Text { textFormat: Text.PlainText; id: countText; anchors.centerIn: parent; text: modelData.countText; font: AppFont.caption; color: PelColor.textSecondary }
                                            }
                                        }
                                        Text { width: parent.width; wrapMode: Text.Wrap; text: modelData.summary; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                                    }
                                }
                                Rectangle { visible: modelData.divider; width: parent.width; height: 1; color: PelColor.borderHairline }
                            }
                        }
                    }
                    SectionCard {
                        visible: root.report.consensus.length > 0
                        heading: "Consensus Tracking"; emoji: "🤝"; tone: "#30B0C7"
                        Repeater {
                            model: root.report.consensus
                            delegate: Column {
                                required property var modelData
                                width: parent ? parent.width : 0; spacing: 4
                                Text { width: parent.width; wrapMode: Text.Wrap; text: modelData.claim; font.pixelSize: AppFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                                Text { text: modelData.raisedByText; font: AppFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                                Flow {
                                    width: parent.width; spacing: 6
                                    Repeater {
                                        model: modelData.stances
                                        delegate: Rectangle {
                                            required property var modelData
                                            implicitWidth: chip.implicitWidth + 16; implicitHeight: chip.implicitHeight + 8; radius: height / 2
                                            color: Qt.alpha(root.tint(modelData.tone), 0.1)
                                            Row {
                                                id: chip
                                                anchors.centerIn: parent; spacing: 4
                                                PelSymbol { name: modelData.symbol; pointSize: 10; color: root.tint(modelData.tone) }
                                                Text { text: modelData.name; font: AppFont.caption; color: root.tint(modelData.tone); textFormat: Text.PlainText }
                                            }
                                        }
                                    }
                                }
                                Rectangle { visible: modelData.divider; width: parent.width; height: 1; color: PelColor.borderHairline }
                            }
                        }
                    }
                    // Footer.
                    Column {
                        width: parent.width; spacing: 12; topPadding: 20; bottomPadding: 40
                        PelButton { objectName: "discussion-report-regenerate"; anchors.horizontalCenter: parent.horizontalCenter; role: "secondary"; text: "Regenerate Report"; onClicked: root.report.regenerate() }
                        PelButton { objectName: "discussion-report-export"; visible: !root.report.hasPDF; anchors.horizontalCenter: parent.horizontalCenter; role: "primary"; text: "Export PDF"; onClicked: root.report.exportPDF() }
                    }
                }
            }
        }
    }

    PelFileDialog {
        purpose: "exports"
        id: saveDialog
        fileMode: FileDialog.SaveFile
        defaultSuffix: "pdf"
        nameFilters: ["PDF files (*.pdf)"]
        onAccepted: root.report.savePDFAs(selectedFile)
    }
}
