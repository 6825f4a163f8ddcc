import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Shell

// First-run cloud-AI consent: where messages go, agree or not now.
Rectangle {
    id: root
    signal accepted()
    signal declined()
    objectName: "ai-consent-view"
    color: PelColor.surfaceCanvas
    AIConsentViewModel { id: copy }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * PelSpace.xxl, 520)
        spacing: PelSpace.l

        PelIconTile {
            Layout.alignment: Qt.AlignHCenter
            systemImage: "lock.shield"
            tint: PelColor.accentFill
        }
        // Plain text is not in the accessibility tree: the title and message say their words.
        Text {
            objectName: "consent-title"
            Layout.fillWidth: true
            text: copy.title
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: PelFont.title2
            color: PelColor.textPrimary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "consent-message"
            Layout.fillWidth: true
            text: copy.message
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: PelFont.body
            color: PelColor.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: providerColumn.implicitHeight + 2 * PelSpace.m
            radius: PelRadius.m
            color: PelColor.surfaceInset
            border.color: PelColor.borderHairline
            ColumnLayout {
                id: providerColumn
                anchors.fill: parent
                anchors.margins: PelSpace.m
                spacing: PelSpace.s
                Repeater {
                    model: copy.providers
                    RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.name + ", " + modelData.host
                        Text {
                            text: modelData.name
                            textFormat: Text.PlainText
                            font: PelFont.headline
                            color: PelColor.textPrimary
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            text: modelData.host
                            textFormat: Text.PlainText
                            font: PelFont.mono
                            color: PelColor.textSecondary
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: PelSpace.m
            PelButton {
                objectName: "consent-decline"
                role: "secondary"
                text: copy.declineTitle
                onClicked: root.declined()
            }
            PelButton {
                id: agree
                objectName: "consent-accept"
                role: "primary"
                text: copy.acceptTitle
                focus: true
                onClicked: root.accepted()
                Keys.onReturnPressed: root.accepted()
                Keys.onEnterPressed: root.accepted()
            }
        }
    }
    Component.onCompleted: agree.forceActiveFocus()
}
