import QtQuick
import Pel

// The review lines of an agent pack, each with its severity's symbol and tint.
Column {
    id: root
    // {id, symbol, tint, text, accessibleName} per line (AgentPackImportSheetModel.lines).
    property var lines: []
    property string identifier
    objectName: identifier
    spacing: 12

    Repeater {
        model: root.lines
        delegate: Row {
            id: line
            required property var modelData
            required property int index
            objectName: root.identifier + "-row-" + index
            width: root.width
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.accessibleName
            PelSymbol {
                id: symbol
                objectName: line.objectName + "-symbol"
                name: line.modelData.symbol
                pointSize: PelFont.callout.pixelSize
                color: PelColor[line.modelData.tint]
                // On the text's first baseline.
                height: lineText.fontInfo.pixelSize * 1.3
            }
            Text {
                id: lineText
                width: line.width - symbol.width - line.spacing
                text: line.modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.callout
                color: PelColor.textPrimary
                Accessible.ignored: true
            }
        }
    }
}
