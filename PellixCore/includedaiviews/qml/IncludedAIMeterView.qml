import QtQuick
import QtQuick.Layouts
import Pel

// How much of the month's allowance is left, or, where Apple answers, that none applies: a
// pure view of one meter value; nothing at all while the provider is not available.
ColumnLayout {
    id: root
    // IncludedAIMeterContent as a map
    property var meter
    readonly property string kind: meter ? meter.kind : "none"
    objectName: "included.meter"
    visible: kind !== "none"
    spacing: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: meter ? meter.accessibleLabel : ""

    Text {
        Layout.fillWidth: true
        text: root.meter ? root.meter.title : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.headline
        color: PelColor.textPrimary
        Accessible.role: Accessible.Heading
    }
    // The allowance meter.
    PlusBusy {
        objectName: "included.meter.loading"
        visible: root.kind === "allowance" && root.meter.busy
        Layout.fillWidth: true
        text: root.meter ? root.meter.loading : ""
    }
    PlusStatusLine {
        objectName: "included.meter.warning"
        visible: root.kind === "allowance" && root.meter.warning !== undefined && root.meter.warning !== null
        Layout.fillWidth: true
        status: "warning"
        text: visible ? root.meter.warning : ""
    }
    PlusMeterBar {
        objectName: "included.meter.bar"
        visible: root.kind === "allowance" && root.meter.hasUsage
        Layout.fillWidth: true
        fraction: visible ? root.meter.fraction : 0
        tint: !visible ? PelColor.accentFill
            : root.meter.tint === "danger" ? PelColor.statusDanger
            : root.meter.tint === "warning" ? PelColor.statusWarning : PelColor.accentFill
    }
    Text {
        objectName: "included.meter.percent"
        visible: root.kind === "allowance" && root.meter.hasUsage
        Layout.fillWidth: true
        text: visible ? root.meter.percent : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.title3
        color: PelColor.textPrimary
    }
    Text {
        objectName: "included.meter.resets"
        visible: root.kind === "allowance" && root.meter.hasUsage
        Layout.fillWidth: true
        text: visible ? root.meter.resets : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.subheadline
        color: PelColor.textSecondary
    }
    Text {
        objectName: "included.meter.replies"
        visible: root.kind === "allowance" && root.meter.hasUsage
        Layout.fillWidth: true
        text: visible ? root.meter.replies : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.subheadline
        color: PelColor.textSecondary
    }
    PelStatusPill {
        objectName: root.meter && root.meter.pillId ? root.meter.pillId : "included.meter.pill"
        visible: root.kind === "allowance" && root.meter.hasUsage && !!root.meter.pillId
        status: visible ? root.meter.pillStatus : "info"
        text: visible ? root.meter.pillText : ""
    }
    // The Apple meter.
    Text {
        objectName: "included.meter.none"
        visible: root.kind === "apple"
        Layout.fillWidth: true
        text: root.meter ? root.meter.noneForApple : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: PelFont.subheadline
        color: PelColor.textSecondary
    }
    PlusStatusLine {
        objectName: root.meter && root.meter.appleLineId ? root.meter.appleLineId : "included.meter.apple"
        visible: root.kind === "apple" && !!root.meter.appleLineId
        Layout.fillWidth: true
        status: "warning"
        text: visible ? root.meter.appleLine : ""
    }
}
