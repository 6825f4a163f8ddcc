import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// The App Guide: the topics this build has, each opening its page; Back returns to the list.
// The open page is a copy, so it stays as it is while the list changes behind it.
Rectangle {
    id: root
    objectName: "help-guide"
    required property QtObject help
    property var selectedTopic: null
    color: PelColor.surfaceCanvas

    function open(topic) { root.selectedTopic = topic }
    function back() { root.selectedTopic = null }

    ScrollView {
        id: list
        objectName: "help-guide-list"
        visible: root.selectedTopic === null
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: list.availableWidth
            spacing: 4
            Text { Layout.margins: 16; text: "App Guide"; font.pixelSize: AppFont.title.pixelSize; font.bold: true; color: PelColor.textPrimary }
            Text { Layout.leftMargin: 16; text: "Core Features"; font.pixelSize: AppFont.headline.pixelSize; font.weight: Font.DemiBold; color: PelColor.textSecondary }
            Repeater {
                model: root.help ? root.help.guideTopics : []
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "help-topic-" + modelData.number
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    onClicked: root.open(modelData)
                    contentItem: RowLayout {
                        spacing: 8
                        PelSymbol { name: modelData.icon; pointSize: 14; color: PelColor.textPrimary }
                        Text { Layout.fillWidth: true; text: modelData.title; textFormat: Text.PlainText; font.pixelSize: AppFont.body.pixelSize; color: PelColor.textPrimary }
                        PelSymbol { name: "chevron.right"; pointSize: 11; color: PelColor.textTertiary }
                    }
                }
            }
            Text { Layout.leftMargin: 16; Layout.topMargin: 16; text: "Privacy & Data"; font.pixelSize: AppFont.headline.pixelSize; font.weight: Font.DemiBold; color: PelColor.textSecondary }
            Text {
                objectName: "help-guide-privacy"
                Layout.fillWidth: true
                Layout.margins: 16
                text: root.help ? root.help.privacySummary : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: AppFont.caption.pixelSize
                color: PelColor.textSecondary
            }
        }
    }

    ScrollView {
        id: page
        objectName: "help-guide-page"
        visible: root.selectedTopic !== null
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: page.availableWidth
            spacing: 24
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                PelButton { objectName: "help-guide-back"; text: "Back"; onClicked: root.back() }
                Item { Layout.fillWidth: true }
            }
            PelSymbol {
                Layout.alignment: Qt.AlignHCenter
                name: root.selectedTopic ? root.selectedTopic.icon : ""
                pointSize: 64
                color: root.selectedTopic && PelColor[root.selectedTopic.color] !== undefined ? PelColor[root.selectedTopic.color] : PelColor.accentFill
            }
            Text {
                objectName: "help-guide-page-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.selectedTopic ? root.selectedTopic.title : ""
                textFormat: Text.PlainText
                font.pixelSize: AppFont.largeTitle.pixelSize
                font.bold: true
                color: PelColor.textPrimary
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                horizontalAlignment: Text.AlignHCenter
                text: root.selectedTopic ? root.selectedTopic.description : ""
                textFormat: Text.PlainText
                font.pixelSize: AppFont.title.pixelSize
                color: PelColor.textSecondary
                wrapMode: Text.Wrap
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                implicitHeight: details.implicitHeight + 32
                radius: 12
                color: PelColor.surfaceElevated
                ColumnLayout {
                    id: details
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 16
                    Text { text: "How it works"; font.pixelSize: AppFont.headline.pixelSize; font.weight: Font.DemiBold; color: PelColor.textPrimary }
                    Text {
                        objectName: "help-guide-page-details"
                        Layout.fillWidth: true
                        text: root.selectedTopic ? root.selectedTopic.details : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: AppFont.body.pixelSize
                        lineHeight: 1.3
                        color: PelColor.textPrimary
                    }
                }
            }
            Item { Layout.preferredHeight: 16 }
        }
    }
}
