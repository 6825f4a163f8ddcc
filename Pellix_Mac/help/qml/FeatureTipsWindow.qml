import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.LockViews

// The tips window: everything this build does, in one scrolling column. Made for each opening
// and destroyed on closing, so it always starts at the top.
Window {
    id: root
    objectName: "feature-tips-window"
    required property QtObject help
    // The app lock's screens (the application's): the tips are gated like every window.
    property QtObject lock: null
    title: "Tips & Features"
    width: 600
    height: 720
    minimumWidth: 560
    minimumHeight: 640
    color: PelColor.surfaceCanvas
    flags: Qt.Dialog
    modality: Qt.NonModal

    Shortcut { sequence: "Escape"; context: Qt.WindowShortcut; onActivated: root.close() }

    component SectionHeader: RowLayout {
        id: header
        required property var section
        spacing: 10
        PelSymbol { name: header.section.icon; pointSize: 20; color: PelColor[header.section.color] }
        ColumnLayout {
            spacing: 2
            Text { text: header.section.title; textFormat: Text.PlainText; font.pixelSize: AppFont.headline.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary }
            Text { text: header.section.subtitle; textFormat: Text.PlainText; font.pixelSize: AppFont.caption.pixelSize; color: PelColor.textSecondary }
        }
    }
    component SectionBlock: ColumnLayout {
        id: block
        required property var section
        required property var cards
        spacing: 12
        SectionHeader { section: block.section; Layout.leftMargin: 16; Layout.rightMargin: 16 }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            Repeater {
                model: block.cards
                delegate: FeatureCard {
                    required property var modelData
                    card: modelData
                    Layout.fillWidth: true
                }
            }
        }
    }

    AppLockGate {
        anchors.fill: parent
        lock: root.lock
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                Item { Layout.fillWidth: true }
                PelButton { objectName: "feature-tips-done"; text: "Done"; onClicked: root.close() }
            }
            ScrollView {
                id: scroll
                objectName: "feature-tips-scroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                ColumnLayout {
                    width: scroll.availableWidth
                    spacing: 24
                    ColumnLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 8
                        spacing: 8
                        PelSymbol { Layout.alignment: Qt.AlignHCenter; name: "lightbulb.max.fill"; pointSize: 40; color: PelColor.statusWarning }
                        Text { Layout.alignment: Qt.AlignHCenter; text: "Tips & Features"; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary }
                        Text { Layout.alignment: Qt.AlignHCenter; text: "Everything you can do with Pellix"; font.pixelSize: AppFont.callout.pixelSize; color: PelColor.textSecondary }
                    }
                    SectionBlock {
                        visible: root.help.toolCards.length > 0
                        Layout.fillWidth: true
                        section: ({ icon: "wrench.and.screwdriver.fill", color: "systemTeal", title: "Built-in AI Tools", subtitle: "Say it naturally — the AI picks the right tool" })
                        cards: root.help.toolCards
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        spacing: 10
                        PelSymbol { name: "exclamationmark.triangle.fill"; color: PelColor.statusWarning }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text { text: "Tool Compatibility"; font.pixelSize: AppFont.caption.pixelSize; font.bold: true; color: PelColor.textPrimary }
                            Text { Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: AppFont.caption.pixelSize; color: PelColor.textSecondary
                                   text: "OpenAI, Anthropic, Gemini, Ollama, and OpenRouter all support tools. Local on-device (GGUF) models support tools on a best-effort basis." }
                        }
                    }
                    Repeater {
                        model: root.help.tipSections
                        delegate: ColumnLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 24
                            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; height: 1; color: PelColor.borderHairline }
                            SectionBlock { Layout.fillWidth: true; section: modelData; cards: modelData.cards }
                        }
                    }
                    Item { Layout.preferredHeight: 20 }
                }
            }
        }
    }
}
