import QtQuick
import Pel

// How strong the typed passphrase looks: three bars, the level's name and, when it is too short
// or weak, a warning line.
Column {
    id: root
    // 0 too short, 1 weak, 2 fair, 3 strong
    property int level: 0
    property string label
    property string warning
    readonly property color tint: level >= 3 ? PelColor.statusSuccess : (level === 2 ? PelColor.statusWarning : PelColor.statusDanger)
    width: parent ? parent.width : implicitWidth
    spacing: 6
    Row {
        objectName: "backup.strength"
        width: parent.width
        spacing: 4
        Accessible.name: "Passphrase strength"
        Accessible.description: root.label
        Repeater {
            model: 3
            delegate: Rectangle {
                required property int index
                objectName: "backup.strength.segment" + index
                width: (root.width - levelText.width - 6 - 3 * 4) / 3
                height: 5; radius: 2.5
                anchors.verticalCenter: parent.verticalCenter
                color: index < root.level ? root.tint : Qt.alpha(PelColor.textSecondary, 0.25)
            }
        }
        Text {
            id: levelText
            leftPadding: 6
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: PelFont.footnote.pixelSize; font.bold: true
            color: root.tint
        }
    }
    PortabilityNote {
        objectName: root.level === 1 ? "backup.weakwarning" : "backup.shortwarning"
        text: root.warning
        color: PelColor.statusWarning
    }
    PortabilityNote {
        text: "A guide only: it looks at length, variety and common patterns, not at how hard a passphrase is to crack."
        font: PelFont.caption
    }
}
