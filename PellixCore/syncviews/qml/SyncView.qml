import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.Sync

// The sync screen: banner, busy line, then the form the model chooses. Every decision is the
// model's; this file only lays it out and forwards presses.
Flickable {
    id: root
    objectName: "sync.screen"
    Accessible.name: t.title || ""
    property SyncViewModel model
    readonly property var t: model ? model.texts : ({})
    readonly property var runtime: model ? model.runtime : null
    signal openConflicts()
    signal openNotSynced()
    contentHeight: form.implicitHeight
    clip: true
    Component.onCompleted: if (model) model.appeared()

    PlusForm {
        id: form
        width: root.width

        PlusBanner {
            width: parent.width
            visible: root.model && root.model.bannerShown
            status: "info"
            message: root.model ? root.model.bannerText : ""
            bannerId: "sync.banner"
            dismissTitle: root.t.dismiss
            onDismiss: function() { root.runtime.dismissBanner() }
        }
        PlusBusy {
            objectName: "sync.busy"
            visible: root.model && root.model.busyShown
            text: root.t.busy
        }

        // Sync cannot be used here.
        PlusIntro {
            objectName: root.model && root.model.form === "signedOut" ? "sync.unavailable.signedout" : "sync.unavailable.serveroff"
            width: parent.width
            visible: root.model && (root.model.form === "signedOut" || root.model.form === "serverOff")
            systemImage: "arrow.triangle.2.circlepath"
            message: root.model ? root.model.unavailableText : ""
            tint: PelColor.textSecondary
        }

        // Sync is off.
        Column {
            width: parent.width
            spacing: PelSpace.m
            visible: root.model && root.model.form === "off"
            PlusIntro {
                objectName: "sync.intro"
                width: parent.width
                systemImage: "lock.icloud"
                title: root.t.introTitle
                message: root.t.introBody
            }
            PlusNote { width: parent.width; text: root.t.introWhatLeaves }
            PelButton {
                objectName: "sync.turnon"
                role: "primary"
                fullWidth: true
                width: parent.width
                text: root.t.turnOn
                onClicked: root.runtime.startEnable()
            }
            PlusRowButton {
                objectName: "sync.join"
                text: root.t.joinExisting
                systemImage: "iphone.and.arrow.forward"
                onClicked: root.runtime.startJoin()
            }
            PlusNote { width: parent.width; text: root.t.optInNote }
        }

        // Sync is on.
        Column {
            width: parent.width
            spacing: PelSpace.m
            visible: root.model && root.model.form === "on"

            PlusHeader { title: root.t.statusTitle }
            RowLayout {
                objectName: "sync.status"
                width: parent.width
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: root.model ? root.model.statusText : ""
                BusyIndicator {
                    visible: root.model && root.model.statusSpinning
                    running: visible
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    Accessible.ignored: true
                }
                PelSymbol {
                    visible: root.model && !root.model.statusSpinning
                    name: root.model ? root.model.statusSymbol : ""
                    color: root.model && root.model.statusTone === "success" ? PelColor.statusSuccess : PelColor.statusWarning
                    Accessible.ignored: true
                }
                Text {
                    Layout.fillWidth: true
                    text: root.model ? root.model.statusText : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.headline
                    color: PelColor.textPrimary
                }
            }
            PlusNote { objectName: "sync.lastsync"; width: parent.width; text: root.model ? root.model.lastSyncText : "" }
            PlusNote { objectName: "sync.pending"; width: parent.width; text: root.model ? root.model.pendingText : "" }
            Column {
                objectName: "sync.usage"
                width: parent.width
                spacing: 4
                visible: root.model && root.model.usageShown
                Accessible.role: Accessible.StaticText
                Accessible.name: root.model ? root.model.usageText : ""
                PlusMeterBar { width: parent.width; fraction: root.model ? root.model.usageFraction : 0 }
                PlusNote { width: parent.width; text: root.model ? root.model.usageText : "" }
            }
            PlusStatusLine {
                objectName: "sync.clockwarning"
                visible: root.model && root.model.clockWarningShown
                status: "warning"
                text: root.t.clockWarning
            }
            PlusStatusLine {
                objectName: "sync.aheadwarning"
                visible: root.model && root.model.aheadWarningShown
                status: "warning"
                text: root.t.aheadWarning
            }
            PlusNote {
                width: parent.width
                visible: text.length > 0
                text: root.model ? root.model.replaysText : ""
            }
            PlusRowButton {
                objectName: "sync.syncnow"
                text: root.t.syncNow
                systemImage: "arrow.triangle.2.circlepath"
                enabled: root.model && root.model.syncNowEnabled
                onClicked: root.model.syncNow()
            }
            PlusRowButton {
                objectName: "sync.unlock"
                visible: root.model && root.model.unlockShown
                text: root.t.enterNewPhrase
                systemImage: "key"
                onClicked: root.runtime.startUnlock()
            }

            PlusHeader { title: root.t.optionsTitle }
            Repeater {
                model: root.model ? root.model.categories : []
                delegate: RowLayout {
                    required property var modelData
                    width: parent ? parent.width : 0
                    PlusTitleDetail { Layout.fillWidth: true; title: modelData.title; detail: modelData.detail }
                    PelSwitch {
                        objectName: modelData.objectName
                        Accessible.name: modelData.title
                        Accessible.description: modelData.detail || ""
                        Layout.minimumHeight: 28
                        checked: modelData.on
                        onToggled: root.runtime.setCategory(modelData.raw, checked)
                    }
                }
            }
            RowLayout {
                width: parent.width
                PlusTitleDetail { Layout.fillWidth: true; title: root.t.wifiOnly; detail: root.t.wifiOnlyDetail }
                PelSwitch {
                    objectName: "sync.wifionly"
                    Accessible.name: root.t.wifiOnly || ""
                    Accessible.description: root.t.wifiOnlyDetail || ""
                    Layout.minimumHeight: 28
                    checked: root.model && root.model.wifiOnly
                    onToggled: root.runtime.setWifiOnly(checked)
                }
            }

            // The handlers sit beside the rows: a row's children go to its trailing view, which
            // takes no room.
            Item {
                width: parent.width
                height: conflictsRow.implicitHeight
                PelListRow {
                    id: conflictsRow
                    objectName: "sync.conflicts.row"
                    width: parent.width
                    systemImage: "arrow.triangle.merge"
                    title: root.model ? root.model.conflictsRowTitle : ""
                    tint: root.model && root.model.conflictsRowWarning ? PelColor.statusWarning : PelColor.textSecondary
                }
                TapHandler { onTapped: root.openConflicts() }
            }
            Item {
                width: parent.width
                height: notSyncedRow.implicitHeight
                PelListRow {
                    id: notSyncedRow
                    objectName: "sync.notsynced.row"
                    width: parent.width
                    systemImage: "exclamationmark.arrow.triangle.2.circlepath"
                    title: root.model ? root.model.notSyncedRowTitle : ""
                    tint: root.model && root.model.notSyncedRowWarning ? PelColor.statusWarning : PelColor.textSecondary
                }
                TapHandler { onTapped: root.openNotSynced() }
            }

            // What other devices deleted, kept here for a while so it can come back.
            Column {
                objectName: "sync.deleted"
                width: parent.width
                spacing: 8
                visible: root.model && root.model.deletedElsewhere.length > 0
                PlusHeader { title: root.t.deletedElsewhereTitle }
                Repeater {
                    model: root.model ? root.model.deletedElsewhere : []
                    delegate: RowLayout {
                        required property var modelData
                        objectName: modelData.objectName
                        width: parent ? parent.width : 0
                        Column {
                            Layout.fillWidth: true
                            Text { width: parent.width; text: modelData.title; textFormat: Text.PlainText; elide: Text.ElideRight; font: PelFont.body; color: PelColor.textPrimary }
                            Text { width: parent.width; visible: text.length > 0; text: modelData.detail; textFormat: Text.PlainText; elide: Text.ElideRight; font: PelFont.subheadline; color: PelColor.textSecondary }
                            Text { width: parent.width; visible: text.length > 0; text: modelData.note; textFormat: Text.PlainText; wrapMode: Text.WordWrap; font: PelFont.caption; color: PelColor.statusWarning }
                            Text { text: modelData.date; textFormat: Text.PlainText; font: PelFont.caption; color: PelColor.textSecondary }
                        }
                        PlusRowButton {
                            objectName: modelData.objectName + ".restore"
                            text: root.t.restore
                            onClicked: root.model.restore(modelData.recordId)
                        }
                    }
                }
            }

            PlusHeader { title: root.t.keyTitle }
            PlusNote { width: parent.width; text: root.t.keyBody }
            PlusRowButton {
                objectName: "sync.rotate"
                text: root.t.keyAction
                systemImage: "key.horizontal"
                onClicked: root.runtime.startRotation()
            }
            Text {
                objectName: "sync.rotation.progress"
                visible: text.length > 0
                text: root.model ? root.model.rotationText : ""
                textFormat: Text.PlainText
                font: PelFont.subheadline
                color: PelColor.textPrimary
            }

            PlusRowButton {
                objectName: "sync.turnoff"
                text: root.t.turnOff
                systemImage: "pause.circle"
                onClicked: root.model.askTurnOff()
            }
            PlusRowButton {
                objectName: "sync.delete"
                text: root.t.delete
                systemImage: "trash"
                destructive: true
                onClicked: root.model.askDelete()
            }
        }
    }

    // The flow's sheet: open while the runtime has a flow, closed only by its Cancel or when the
    // flow ends.
    Popup {
        id: sheet
        objectName: "sync.flow.sheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.max(480, Math.min(560, parent ? parent.width - 32 : 480))
        height: Math.max(560, Math.min(680, parent ? parent.height - 32 : 560))
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 0
        visible: root.model !== null && root.model.flowShown
        onClosed: if (root.model) root.model.flowDismissed()
        background: PelCardBackground {}
        Overlay.modal: Rectangle { color: PelColor.scrim }
        contentItem: SyncFlowView { model: root.model ? root.model.flow : null }
    }

    SyncConfirmation {
        objectName: "sync.turnoff.confirm"
        open: root.model !== null && root.model.confirmTurnOff
        title: root.t.turnOffTitle
        message: root.t.turnOffBody
        confirmText: root.t.turnOffConfirm
        cancelText: root.t.cancel
        onAnswered: function(confirmed) { root.model.answerTurnOff(confirmed) }
    }
    SyncConfirmation {
        objectName: "sync.delete.confirm"
        open: root.model !== null && root.model.confirmDelete
        title: root.t.deleteTitle
        message: root.t.deleteBody
        confirmText: root.t.deleteConfirm
        cancelText: root.t.cancel
        onAnswered: function(confirmed) { root.model.answerDelete(confirmed) }
    }
}
