import QtQuick
import Pel

// What leaves this computer when a cloud model is used, and the consent to it. It never closes
// itself: its presenter closes it in both actions, and no key or click outside closes it.
Rectangle {
    id: root
    // the privacy view model: its tables and the policy link
    property QtObject privacy
    // accepted: consent is already recorded when it comes
    signal accepted()
    signal declined()
    color: PelColor.surfaceCanvas
    // Clicks stay in the sheet.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (w) => w.accepted = false }

    component Bullet: Row {
        property string symbol
        property color tint
        property string text
        width: parent ? parent.width : 0
        spacing: 10
        PelSymbol { name: parent.symbol; color: parent.tint; width: 20; pointSize: 12; anchors.verticalCenter: parent.verticalCenter }
        Text { width: parent.width - 30; text: parent.text; font: PelFont.callout; color: PelColor.textPrimary; wrapMode: Text.WordWrap; textFormat: Text.PlainText }
    }
    component Card: Rectangle {
        default property alias content: inner.data
        width: parent ? parent.width : 0
        height: inner.implicitHeight + 32
        radius: 16
        color: PelColor.surfaceContent
        Column { id: inner; x: 16; y: 16; width: parent.width - 32; spacing: 12 }
    }
    function token(name) { return PelColor[name] !== undefined ? PelColor[name] : PelColor.accentFill }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 64
        clip: true
        Column {
            id: column
            x: 20; y: 24
            width: parent.width - 40
            spacing: 24

            Column {
                width: parent.width
                spacing: 12
                Rectangle {
                    width: 80; height: 80; radius: 40
                    anchors.horizontalCenter: parent.horizontalCenter
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Qt.rgba(0.0, 0.48, 1.0, 0.3) }
                        GradientStop { position: 1; color: Qt.rgba(0.69, 0.32, 0.87, 0.3) }
                    }
                    PelSymbol { anchors.centerIn: parent; name: "shield.checkered"; pointSize: 36; color: PelColor.accentFill }
                }
                Text { text: "Your Data, Your Control"; font: PelFont.title2; color: PelColor.textPrimary; anchors.horizontalCenter: parent.horizontalCenter }
                Text {
                    x: 8; width: parent.width - 16; wrapMode: Text.WordWrap; horizontalAlignment: Text.AlignHCenter
                    text: "Pellix connects to third-party AI services to generate responses. Before using cloud-powered models, please review how your data is handled."
                    font: PelFont.callout; color: PelColor.textSecondary
                }
            }

            Card {
                objectName: "consent-what-is-sent"
                Text { text: "What Data Is Sent"; font: PelFont.headline; color: PelColor.textPrimary }
                Column {
                    width: parent.width; spacing: 8
                    Repeater {
                        model: root.privacy ? root.privacy.dataSent : []
                        delegate: Bullet { required property var modelData; symbol: modelData.symbol; tint: root.token(modelData.color); text: modelData.text }
                    }
                }
                Rectangle { width: parent.width; height: 1; color: PelColor.borderHairline }
                Text { text: "What Pellix Does Not Do"; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.statusSuccess }
                Column {
                    objectName: "consent-not-done"
                    width: parent.width; spacing: 8
                    Repeater {
                        model: root.privacy ? root.privacy.notDone : []
                        delegate: Bullet { required property var modelData; symbol: modelData.symbol; tint: PelColor.textTertiary; text: modelData.text }
                    }
                }
            }

            Card {
                Text { text: "Who Receives Your Data"; font: PelFont.headline; color: PelColor.textPrimary }
                Text {
                    width: parent.width; wrapMode: Text.WordWrap
                    text: "When you select a cloud provider, your messages are sent to that provider's servers:"
                    font: PelFont.caption; color: PelColor.textSecondary
                }
                Repeater {
                    model: root.privacy ? root.privacy.consentProviders : []
                    delegate: Row {
                        required property var modelData
                        required property int index
                        objectName: "consent-provider-" + index
                        width: parent.width
                        spacing: 12
                        topPadding: 2; bottomPadding: 2
                        PelIconTile { systemImage: modelData.icon; tint: root.token(modelData.color); anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            width: parent.width - 52; spacing: 2
                            anchors.verticalCenter: parent.verticalCenter
                            Text { text: modelData.name; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary; textFormat: Text.PlainText }
                            Text { width: parent.width; wrapMode: Text.WordWrap; text: modelData.description; font: PelFont.caption; color: PelColor.textSecondary; textFormat: Text.PlainText }
                        }
                    }
                }
            }

            Rectangle {
                width: parent.width
                height: local.implicitHeight + 32
                radius: 16
                color: Qt.rgba(0.2, 0.78, 0.35, 0.06)
                border.color: Qt.rgba(0.2, 0.78, 0.35, 0.2)
                Column {
                    id: local
                    x: 16; y: 16; width: parent.width - 32; spacing: 12
                    Text { text: "Private & On-Device"; font: PelFont.headline; color: PelColor.statusSuccess }
                    Text {
                        width: parent.width; wrapMode: Text.WordWrap
                        text: "These options run the AI on this computer, so your messages are not sent to any AI service."
                        font: PelFont.caption; color: PelColor.textSecondary
                    }
                    Row {
                        width: parent.width; spacing: 12
                        PelIconTile { systemImage: "cpu.fill"; tint: PelColor.accentFill; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            width: parent.width - 52; spacing: 2
                            Text { text: "Local GGUF Models"; font.pixelSize: PelFont.callout.pixelSize; font.bold: true; color: PelColor.textPrimary }
                            Text {
                                width: parent.width; wrapMode: Text.WordWrap
                                text: "Models you download once, then run on this computer. The download contacts the model host but sends none of your content"
                                font: PelFont.caption; color: PelColor.textSecondary
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "consent-privacy-policy"
                width: parent.width; height: 52; radius: 16
                color: PelColor.surfaceContent
                Row {
                    x: 16; width: parent.width - 32; spacing: 8
                    anchors.verticalCenter: parent.verticalCenter
                    PelSymbol { name: "doc.text.magnifyingglass"; color: PelColor.accentFill }
                    Text { width: parent.width - 60; text: "Read Our Full Privacy Policy"; font: PelFont.callout; color: PelColor.accentFill }
                    PelSymbol { name: "arrow.up.right.square"; pointSize: 11; color: Qt.alpha(PelColor.accentFill, 0.6) }
                }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.privacy.openPrivacyPolicy() }
            }

            Column {
                width: parent.width; spacing: 12
                PelButton { objectName: "consent-accept"; fullWidth: true; text: "I Understand & Agree"; onClicked: { root.privacy.grantConsent(); root.accepted() } }
                PelButton { objectName: "consent-decline"; fullWidth: true; role: "secondary"; text: "Use Local Models Only"; onClicked: root.declined() }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "You can enable cloud providers later in Settings"; font: PelFont.caption; color: PelColor.textSecondary }
            }
        }
    }
}
