import QtQuick
import QtQuick.Layouts
import Pel

// Every Pel component on one sheet; each section is cropped to a PNG of its own.
Rectangle {
    id: sheet
    width: 1000
    height: flow.implicitHeight + 48
    color: PelColor.surfaceCanvas

    component Section: Rectangle {
        id: section
        property string title
        default property alias content: body.data
        width: 300
        height: body.childrenRect.height + label.height + 36
        color: "transparent"
        Text {
            id: label
            x: 12
            y: 10
            text: section.title
            textFormat: Text.PlainText
            font: PelFont.footnote
            color: PelColor.textTertiary
        }
        Item {
            id: body
            x: 12
            y: label.y + label.height + 10
            width: section.width - 24
            height: childrenRect.height
        }
    }

    Flow {
        id: flow
        x: 24
        y: 24
        width: sheet.width - 48
        spacing: 16

        Section {
            objectName: "section-colors"
            title: "Colour tokens"
            width: 952
            Grid {
                columns: 9
                spacing: 6
                Repeater {
                    model: ["surfaceCanvas", "surfaceContent", "surfaceInset", "surfaceElevated", "textPrimary",
                        "textSecondary", "textTertiary", "textOnAccent", "textLink", "accentFill", "accentPressed",
                        "accentSoft", "bubbleUserFill", "bubbleUserText", "borderHairline", "borderInput",
                        "statusSuccess", "statusSuccessSoft", "statusWarning", "statusWarningSoft", "statusDanger",
                        "statusDangerSoft", "glassFill", "glassFillClear", "glassFillTint", "glassStrokeHi",
                        "glassStrokeLo", "glassFallback", "plusGold", "plusGoldOn", "plusGoldSoft", "codeBg",
                        "codeText", "codeKeyword", "codeString", "codeNumber", "codeComment", "codeFunction",
                        "chart1", "chart2", "chart3", "chart4", "chart5", "focusRing", "scrim"]
                    delegate: Column {
                        required property string modelData
                        spacing: 2
                        Rectangle {
                            width: 98
                            height: 26
                            radius: 6
                            color: PelColor[modelData]
                            border.width: 1
                            border.color: PelColor.borderHairline
                        }
                        Text {
                            width: 98
                            text: modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: PelFont.caption2
                            color: PelColor.textSecondary
                        }
                    }
                }
            }
        }

        Section {
            objectName: "section-glass"
            title: "Glass: regular, clear, prominent, panel"
            width: 468
            Row {
                spacing: 10
                PelGlassCapsule { width: 90; height: 34; kind: "regular" }
                PelGlassCapsule { width: 90; height: 34; kind: "clear" }
                PelGlassCapsule { width: 90; height: 34; kind: "prominent" }
                PelGlassPanel {
                    width: 130
                    height: 60
                    cornerRadius: PelRadius.m
                    Text { anchors.centerIn: parent; text: "Panel"; font: PelFont.body; color: PelColor.textPrimary }
                }
            }
        }

        Section {
            objectName: "section-cards"
            title: "Card, inset, stat card"
            width: 468
            Column {
                width: parent.width
                spacing: 10
                PelCard {
                    padding: PelSpace.m
                    Text { text: "A card with padding 12"; font: PelFont.body; color: PelColor.textPrimary }
                }
                Row {
                    spacing: 10
                    PelInsetBackground {
                        width: 140
                        height: 60
                        Text { anchors.centerIn: parent; text: "Inset"; font: PelFont.body; color: PelColor.textPrimary }
                    }
                    Item {
                        width: 200
                        height: stat.height
                        PelStatCard { id: stat; value: "1 284"; caption: "Messages this month"; systemImage: "chart.bar.fill" }
                    }
                }
            }
        }

        Section {
            objectName: "section-banners"
            title: "Banners"
            width: 952
            Column {
                width: parent.width
                spacing: 8
                PelBanner {
                    status: "info"
                    title: "Update available"
                    message: "A new version is ready to install. It will be used the next time you start Pellix."
                    actionTitle: "Install now"
                    action: function() {}
                    dismissAction: function() {}
                }
                PelBanner { status: "success"; message: "Your settings were saved." }
                PelBanner { status: "warning"; title: "Almost at your limit"; message: "You have used 92 % of this month's budget."; dismissAction: function() {} }
                PelBanner { status: "danger"; message: "The server could not be reached."; actionTitle: "Retry"; action: function() {} }
                PelBanner { status: "plus"; title: "Plus"; message: "Longer context and faster replies." }
            }
        }

        Section {
            objectName: "section-status"
            title: "Status pills and the tier badge"
            width: 952
            Row {
                spacing: 8
                PelStatusPill { status: "info"; text: "Note" }
                PelStatusPill { status: "success"; text: "Connected" }
                PelStatusPill { status: "warning"; text: "Slow" }
                PelStatusPill { status: "danger"; text: "Offline" }
                PelStatusPill { status: "plus"; text: "Plus" }
                ZuvIvazAzedi {}
            }
        }

        Section {
            objectName: "section-buttons"
            title: "Buttons: five roles, pressed look, disabled, full width"
            width: 952
            Column {
                width: parent.width
                spacing: 10
                Row {
                    spacing: 8
                    PelButton { role: "primary"; text: "Primary" }
                    PelButton { role: "secondary"; text: "Secondary" }
                    PelButton { role: "tertiary"; text: "Tertiary" }
                    PelButton { role: "destructive"; text: "Delete" }
                    PelButton { role: "plus"; text: "Get Plus" }
                    PelButton { role: "primary"; text: "Pressed"; down: true }
                    PelButton { role: "primary"; text: "Disabled"; enabled: false }
                }
                Item {
                    width: 400
                    height: full.height
                    PelButton { id: full; role: "primary"; text: "Full width"; fullWidth: true }
                }
            }
        }

        Section {
            objectName: "section-chips"
            title: "Chips, icon button, icon tile, circle control, min target"
            width: 952
            Row {
                spacing: 10
                PelChip { title: "All" ; selected: true }
                PelChip { title: "Reasoning"; systemImage: "sparkles" }
                PelChip { title: "A chip whose title is far too long to fit"; width: 150 }
                PelIconButton { systemImage: "gearshape"; label: "Settings" }
                PelIconTile { systemImage: "cpu"; tint: PelColor.chart2 }
                PelIconTile { systemImage: "bolt.fill"; tint: PelColor.statusWarning }
                PelCircleControl {
                    size: 20
                    PelSymbol { anchors.centerIn: parent; name: "xmark"; pointSize: 10; color: PelColor.textSecondary }
                }
                PelCircleControl {
                    size: 32
                    PelSymbol { anchors.centerIn: parent; name: "plus"; pointSize: 14; color: PelColor.textPrimary }
                }
                PelMemoryOffGlyph {}
            }
        }

        Section {
            objectName: "section-rows"
            title: "Section header, list rows, sheet header"
            width: 468
            Column {
                width: parent.width
                spacing: 8
                PelSheetHeader { title: "Models"; subtitle: "Choose what answers you"; closeTitle: "Done" }
                PelSectionHeader { title: "On this computer" }
                PelListRow {
                    title: "Small model"
                    subtitle: "1.2 GB, runs offline"
                    systemImage: "cpu"
                    PelStatusPill { status: "success"; text: "Ready" }
                }
                PelListRow {
                    title: "Without symbol or subtitle"
                    PelSymbol { name: "chevron.right"; color: PelColor.textTertiary }
                }
            }
        }

        Section {
            objectName: "section-empty"
            title: "Empty state"
            width: 468
            PelEmptyState {
                systemImage: "tray"
                title: "No chats yet"
                message: "Start a conversation and it will show up here."
                actionTitle: "New chat"
                action: function() {}
            }
        }

        Section {
            objectName: "section-form"
            title: "Grouped form chrome"
            width: 300
            Item {
                width: parent.width
                height: 110
                PelGroupedFormChrome { id: chrome }
                Column {
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 1
                    Repeater {
                        model: ["Name", "Provider", "Model"]
                        delegate: Rectangle {
                            required property string modelData
                            width: parent.width
                            height: 28
                            color: chrome.rowBackground
                            Text { x: 10; anchors.verticalCenter: parent.verticalCenter; text: modelData; font: PelFont.body; color: PelColor.textPrimary; textFormat: Text.PlainText }
                        }
                    }
                }
            }
        }

        Section {
            objectName: "section-orb"
            title: "Voice orb: every kind"
            width: 952
            Row {
                spacing: 30
                topPadding: 20
                bottomPadding: 20
                leftPadding: 20
                Repeater {
                    model: [["ready", 0], ["listening", 0.8], ["thinking", 0], ["speaking", 0.4], ["paused", 0], ["muted", 0.9], ["error", 0]]
                    delegate: Column {
                        required property var modelData
                        spacing: 22
                        PelVoiceOrb { kind: modelData[0]; level: modelData[1]; size: 80 }
                        Text { text: modelData[0]; font: PelFont.caption; color: PelColor.textSecondary; anchors.horizontalCenter: parent.horizontalCenter; textFormat: Text.PlainText }
                    }
                }
            }
        }
    }
}
