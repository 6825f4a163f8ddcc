import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.CloudAgentViews

// What the server can see, accepted before the first job. Declining records nothing.
Column {
    id: root
    objectName: "agents.consent"
    property AgentsHubModel hub
    readonly property var t: hub ? hub.texts : ({})
    signal declined()
    spacing: PelSpace.m

    RowLayout {
        width: parent.width
        spacing: PelSpace.s
        PelSymbol { name: "lock.open.trianglebadge.exclamationmark"; color: PelColor.statusWarning }
        Text {
            Layout.fillWidth: true
            text: root.t.consentTitle || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: PelFont.title3
            color: PelColor.textPrimary
            Accessible.role: Accessible.Heading
        }
    }
    Text {
        objectName: "agents.consent.lead"
        width: parent.width
        text: root.t.consentLead || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.headline
        color: PelColor.textPrimary
    }
    Repeater {
        model: root.t.consentParagraphs || []
        delegate: RowLayout {
            id: paragraph
            required property var modelData
            required property int index
            objectName: "agents.consent.p" + (index + 1)
            width: root.width
            spacing: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: paragraph.modelData
            Text {
                Layout.alignment: Qt.AlignTop
                textFormat: Text.PlainText
                text: String(paragraph.index + 1) + "."
                font: PelFont.body
                color: PelColor.textSecondary
                Accessible.ignored: true
            }
            Text { Layout.fillWidth: true; text: paragraph.modelData; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.body; color: PelColor.textPrimary }
        }
    }
    PelButton {
        objectName: "agents.consent.accept"
        fullWidth: true
        role: "primary"
        text: root.t.consentAccept || ""
        enabled: root.hub && !root.hub.busy
        onClicked: root.hub.acceptConsent()
    }
    PelButton {
        objectName: "agents.consent.decline"
        fullWidth: true
        role: "secondary"
        text: root.t.consentDecline || ""
        onClicked: root.declined()
    }
    PlusStatusLine { visible: root.hub && root.hub.banner !== ""; width: parent.width; status: "warning"; text: root.hub ? root.hub.banner : "" }
}
