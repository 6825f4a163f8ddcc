import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// One saved report: its text, the notes of a failed or cancelled run, what could not be
// verified, the comparison, the numbered sources and the actions. Report text is shown plain or
// as escaped markup with its safe links only.
Item {
    id: root
    property QtObject report
    signal done()
    objectName: "research-report-view"

    PelEmptyState {
        objectName: "research-report-missing"
        anchors.centerIn: parent
        visible: !(root.report && root.report.found)
        systemImage: "doc.text.magnifyingglass"
        title: "Report not found"
    }

    ColumnLayout {
        anchors.fill: parent
        visible: root.report && root.report.found
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            PelButton { objectName: "research-report-done"; role: "secondary"; text: "Done"; onClicked: root.done() }
            Item { Layout.fillWidth: true }
            Text { text: "Report"; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
            Item { Layout.fillWidth: true }
            Item { Layout.preferredWidth: 60 }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: body.implicitHeight + PelSpace.l
            clip: true
            Column {
                id: body
                x: PelSpace.l
                width: parent.width - 2 * PelSpace.l
                spacing: PelSpace.s

                Text { objectName: "research-report-question"; width: parent.width; wrapMode: Text.WordWrap; text: root.report ? root.report.question : ""; font: PelFont.headline; color: PelColor.textSecondary; textFormat: Text.PlainText }
                Repeater {
                    model: root.report ? root.report.blocks : []
                    delegate: Loader {
                        required property var modelData
                        width: body.width
                        sourceComponent: modelData.heading ? headingBlock : paragraphBlock
                        Component {
                            id: headingBlock
                            Text { width: body.width; wrapMode: Text.WordWrap; text: modelData.text; font: PelFont.headline; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        }
                        Component {
                            id: paragraphBlock
                            TextEdit {
                                width: body.width
                                readOnly: true; selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.RichText // qml-richtext-reviewed: the chat's escaped Markdown markup, unsafe links stripped
                                text: modelData.markup
                                font: PelFont.body; color: PelColor.textPrimary
                                onLinkActivated: (link) => Qt.openUrlExternally(link)
                            }
                        }
                    }
                }
                Text { objectName: "research-report-error"; visible: text !== ""; width: parent.width; wrapMode: Text.WordWrap; text: root.report ? root.report.errorText : ""; font: PelFont.caption; color: PelColor.statusDanger; textFormat: Text.PlainText }
                Text { objectName: "research-report-cancelled"; visible: text !== ""; width: parent.width; wrapMode: Text.WordWrap; text: root.report ? root.report.cancelledNote : ""; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }

                Column {
                    objectName: "research-report-unverified"
                    visible: root.report && root.report.unverifiedClaims.length > 0
                    width: parent.width
                    spacing: PelSpace.xs
                    PelSectionHeader { title: "What I could not verify"; topPadding: PelSpace.s }
                    Repeater {
                        model: root.report ? root.report.unverifiedClaims : []
                        delegate: Text { required property var modelData; width: body.width; wrapMode: Text.WordWrap; text: modelData; font: PelFont.caption; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    }
                    Text { width: parent.width; wrapMode: Text.WordWrap; text: "These sentences cited a source number the run never read. They are kept for transparency, not as findings."; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                }

                Column {
                    objectName: "research-report-comparison"
                    visible: root.report && root.report.compared
                    width: parent.width
                    spacing: PelSpace.xs
                    PelSectionHeader { title: "Compared with the previous run"; topPadding: PelSpace.s }
                    Repeater {
                        model: root.report ? root.report.comparisonRows : []
                        delegate: Text { required property var modelData; width: body.width; wrapMode: Text.WordWrap; text: modelData; font: PelFont.caption; color: PelColor.textPrimary; textFormat: Text.PlainText }
                    }
                }

                PelSectionHeader { title: "Sources"; topPadding: PelSpace.s }
                Repeater {
                    model: root.report ? root.report.sources : []
                    delegate: Row {
                        required property var modelData
                        width: body.width
                        spacing: 8
                        Text { text: modelData.number; font.pixelSize: PelFont.caption.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        Column {
                            width: parent.width - 40
                            spacing: 2
                            Text {
                                objectName: modelData.link !== "" ? "research-source-link" : "research-source-title"
                                width: parent.width; wrapMode: Text.WordWrap
                                text: modelData.title
                                font.pixelSize: PelFont.body.pixelSize
                                font.underline: modelData.link !== ""
                                color: modelData.link !== "" ? PelColor.textLink : PelColor.textPrimary
                                textFormat: Text.PlainText
                                MouseArea {
                                    anchors.fill: parent
                                    enabled: modelData.link !== ""
                                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                                    onClicked: Qt.openUrlExternally(modelData.link)
                                }
                            }
                            Text { width: parent.width; elide: Text.ElideRight; maximumLineCount: 1; text: modelData.detail; font: PelFont.caption; color: PelColor.textTertiary; textFormat: Text.PlainText }
                            Text { text: modelData.retrieved; font: PelFont.caption; color: PelColor.textTertiary; textFormat: Text.PlainText }
                        }
                    }
                }

                Column {
                    width: parent.width
                    spacing: PelSpace.xs
                    topPadding: PelSpace.s
                    PelButton { objectName: "research-export"; role: "secondary"; text: "Export PDF"; onClicked: root.report.exportPDF() }
                    PelButton { objectName: "research-rerun"; role: "secondary"; text: "Run again & compare"; enabled: root.report && root.report.canRerun; onClicked: root.report.rerun() }
                    PelButton { objectName: "research-weekly"; role: "secondary"; text: root.report ? root.report.weeklyTitle : ""; enabled: root.report && !root.report.weeklyCreated; onClicked: root.report.createWeeklyStandingAgent() }
                    Text { objectName: "research-report-caption"; width: parent.width; wrapMode: Text.WordWrap; text: root.report ? root.report.caption : ""; font: PelFont.caption; color: PelColor.textTertiary; textFormat: Text.PlainText }
                }
            }
        }
    }

    // The exported PDF, previewed; "Open" hands the file to the desktop.
    Loader {
        anchors.fill: parent
        active: root.report && root.report.previewPath !== ""
        source: "ResearchPdfPreview.qml"
        onLoaded: item.report = root.report
    }
}
