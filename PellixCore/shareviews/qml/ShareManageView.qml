import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.ShareViews

// The list of the account's links over its screen object; every decision is the object's.
Item {
    id: root
    objectName: "share.manage"
    property ShareManageScreen screen
    // Pushes the open screen ("Open a link you received").
    signal openRequested()
    Component.onCompleted: if (screen) screen.refresh()

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        PlusForm {
            id: form
            width: scroller.width
            height: Math.max(implicitHeight, scroller.height)

            Text {
                width: parent.width
                text: ShareTexts.text("manageTitle")
                textFormat: Text.PlainText
                font: PelFont.title2
                color: PelColor.textPrimary
                Accessible.role: Accessible.Heading
            }
            // 1. intro
            PlusBody { width: parent.width; text: ShareTexts.text("manageIntro") }
            PlusNote { objectName: "share.manage.devicenote"; width: parent.width; text: ShareTexts.text("copyDeviceNote") }

            // 2. notice
            PlusBanner {
                objectName: "share.manage.notice"
                visible: root.screen.noticeShown
                width: parent.width
                bannerId: "share.manage.notice"
                status: root.screen.noticeStatus
                message: root.screen.noticeText
                dismissTitle: ShareTexts.text("done")
                onDismiss: function() { root.screen.dismissNotice() }
            }

            // 3. pending create
            ColumnLayout {
                objectName: "share.manage.pending"
                visible: root.screen.pendingShown
                width: parent.width
                spacing: PelSpace.s
                RowLayout {
                    spacing: PelSpace.s
                    PelSymbol { name: "exclamationmark.triangle.fill"; color: PelColor.statusWarning }
                    Text {
                        Layout.fillWidth: true
                        text: ShareTexts.text("pendingTitle")
                        textFormat: Text.PlainText
                        font: PelFont.headline
                        color: PelColor.textPrimary
                        Accessible.role: Accessible.Heading
                    }
                }
                PlusBody { Layout.fillWidth: true; text: root.screen.pendingBody }
                PlusRowButton {
                    objectName: "share.manage.pending.retry"
                    text: ShareTexts.text("retry")
                    systemImage: "arrow.clockwise"
                    enabled: root.screen.retryEnabled
                    onClicked: root.screen.retryPending()
                }
                PlusRowButton {
                    objectName: "share.manage.pending.forget"
                    text: ShareTexts.text("pendingDiscard")
                    destructive: true
                    onClicked: root.screen.forgetPending()
                }
            }

            // 4. load state
            Item {
                width: parent.width
                visible: root.screen.loadRow.shown
                implicitHeight: visible ? Math.max(busy.implicitHeight, line.implicitHeight, empty.implicitHeight) : 0
                PlusBusy {
                    id: busy
                    objectName: "share.manage.loading"
                    visible: root.screen.loadRow.busy === true
                    width: parent.width
                    text: root.screen.loadRow.text || ""
                }
                PelEmptyState {
                    id: empty
                    objectName: "share.manage.empty"
                    visible: root.screen.loadRow.empty === true
                    anchors.horizontalCenter: parent.horizontalCenter
                    systemImage: "link"
                    title: root.screen.loadRow.text || ""
                }
                PlusStatusLine {
                    id: line
                    objectName: root.screen.loadRow.id || ""
                    visible: root.screen.loadRow.shown && !root.screen.loadRow.busy && !root.screen.loadRow.empty
                    width: parent.width
                    status: root.screen.loadRow.status || "info"
                    text: root.screen.loadRow.text || ""
                }
            }

            // 5. the list
            Repeater {
                model: root.screen.rows
                delegate: ColumnLayout {
                    id: row
                    required property var modelData
                    objectName: "share.row." + modelData.id
                    width: form.width - 2 * PelSpace.l
                    spacing: PelSpace.s
                    Accessible.role: Accessible.Grouping
                    Accessible.name: modelData.title
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: PelFont.headline
                        color: PelColor.textPrimary
                    }
                    PelStatusPill { status: row.modelData.pillStatus; text: row.modelData.pillText }
                    Text { text: row.modelData.kindText; textFormat: Text.PlainText; font: PelFont.subheadline; color: PelColor.textSecondary }
                    Text { text: row.modelData.viewsText; textFormat: Text.PlainText; font: PelFont.subheadline; color: PelColor.textSecondary }
                    Text { text: row.modelData.sizeText; textFormat: Text.PlainText; font: PelFont.footnote; color: PelColor.textSecondary }
                    PlusNote { visible: row.modelData.hintShown; Layout.fillWidth: true; text: ShareTexts.text("rowOtherDeviceHint") }
                    Flow {
                        Layout.fillWidth: true
                        spacing: PelSpace.s
                        PelButton {
                            objectName: "share.row.copy"
                            visible: row.modelData.copyShown
                            role: "secondary"
                            symbol: "doc.on.doc"
                            text: ShareTexts.text("copy")
                            Accessible.name: row.modelData.copyLabel
                            onClicked: root.screen.copy(row.modelData.id)
                        }
                        PelButton {
                            objectName: "share.row.revoke"
                            visible: row.modelData.revokeShown
                            enabled: row.modelData.revokeEnabled
                            role: "destructive"
                            symbol: "trash"
                            text: ShareTexts.text("revoke")
                            Accessible.name: row.modelData.revokeLabel
                            onClicked: root.screen.askRevoke(row.modelData.id)
                        }
                    }
                }
            }
            PlusNote { visible: root.screen.rows.length > 0; width: parent.width; text: ShareTexts.text("viewsNote") }

            // 6. actions
            ShareRowButton {
                objectName: "share.manage.open"
                width: parent.width
                title: ShareTexts.text("manageOpenLink")
                systemImage: "square.and.arrow.down"
                onClicked: root.openRequested()
            }
            PlusRowButton {
                objectName: "share.manage.refresh"
                text: ShareTexts.text("refresh")
                systemImage: "arrow.clockwise"
                onClicked: root.screen.refresh()
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "share.revoke.dialog"
        anchors.centerIn: parent
        modal: true
        visible: root.screen.confirming
        width: Math.min(420, root.width - 2 * PelSpace.l)
        header: PelDialogTitle { text: ShareTexts.text("revokeTitle") }
        onClosed: root.screen.cancelRevoke()
        contentItem: ColumnLayout {
            spacing: PelSpace.m
            PlusBody { Layout.fillWidth: true; text: ShareTexts.text("revokeBody") }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: PelSpace.s
                PelButton { objectName: "share.revoke.cancel"; role: "secondary"; text: ShareTexts.text("cancel"); onClicked: root.screen.cancelRevoke() }
                PelButton { objectName: "share.revoke.confirm"; role: "destructive"; text: ShareTexts.text("revoke"); onClicked: root.screen.confirmRevoke() }
            }
        }
    }
}
