import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel
import Pellix.AccountViews

// The account screen: one account state from its view model, laid out as a grouped form.
Item {
    id: root
    objectName: "plus.screen"
    property PlusContentViewModel model
    // The screen came on screen (the binding refreshes stale flags).
    signal appeared()
    Accessible.name: model ? model.title : ""
    Component.onCompleted: appeared()

    Flickable {
        id: scroller
        objectName: "plus-scroller"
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

            // 1. introduction
            ColumnLayout {
                objectName: "plus.intro"
                width: parent.width
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: root.model.introText
                ZuvIvazAzedi {}
                PlusBody { Layout.fillWidth: true; text: root.model.introText }
            }

            // 2. not configured
            PlusStatusLine {
                objectName: "plus.notconfigured"
                width: parent.width
                visible: root.model.notConfigured
                status: "warning"
                text: root.model.notConfiguredText
            }

            // 3. account
            PlusHeader { title: root.model.accountTitle }
            ColumnLayout {
                objectName: "plus-account-section"
                width: parent.width
                spacing: PelSpace.s

                PlusBody {
                    objectName: "plus.account.signedin"
                    visible: root.model.signedIn
                    Layout.fillWidth: true
                    text: root.model.signedInText
                }
                PlusRowButton {
                    objectName: "plus.signout"
                    visible: root.model.signedIn
                    Layout.fillWidth: true
                    text: root.model.signOutText
                    onClicked: root.model.signOut()
                }
                PlusNote {
                    visible: root.model.signedIn
                    Layout.fillWidth: true
                    text: root.model.signOutNote
                }

                Text {
                    objectName: "plus.account.signedout"
                    visible: !root.model.signedIn
                    Layout.fillWidth: true
                    text: root.model.signedOutText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: PelFont.subheadline
                    color: PelColor.textSecondary
                }
                PelButton {
                    objectName: "plus.signin.google"
                    visible: root.model.googleShown
                    Layout.fillWidth: true
                    Layout.minimumHeight: 28
                    role: "secondary"
                    fullWidth: true
                    enabled: root.model.googleEnabled
                    text: root.model.googleText
                    onClicked: root.model.signInWithGoogle()
                }
                PlusRowButton {
                    objectName: "plus.signin.email"
                    visible: root.model.emailButtonShown
                    enabled: root.model.emailButtonEnabled
                    Layout.fillWidth: true
                    text: root.model.emailButtonText
                    systemImage: "envelope"
                    onClicked: root.model.openEmailForm()
                }
                TextField {
                    objectName: "plus.email.field"
                    visible: root.model.emailFormShown
                    Layout.fillWidth: true
                    Layout.minimumHeight: 28
                    font: PelFont.body
                    PelPlaceholderText { text: root.model.emailLabel }
                    Accessible.name: root.model.emailLabel
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: root.model.email
                    onTextEdited: root.model.email = text
                }
                PlusRowButton {
                    objectName: "plus.email.send"
                    visible: root.model.emailFormShown
                    enabled: root.model.sendEnabled
                    Layout.fillWidth: true
                    text: root.model.sendText
                    systemImage: "envelope"
                    onClicked: root.model.sendLink()
                }

                // the notice
                PlusStatusLine {
                    objectName: root.model.noticeId
                    visible: root.model.noticeShown
                    Layout.fillWidth: true
                    status: root.model.noticeShown ? root.model.noticeStatus : "info"
                    text: root.model.noticeText
                }
                TextField {
                    objectName: "plus.email.field"
                    visible: root.model.noticeEmailField
                    Layout.fillWidth: true
                    Layout.minimumHeight: 28
                    font: PelFont.body
                    PelPlaceholderText { text: root.model.emailLabel }
                    Accessible.name: root.model.emailLabel
                    text: root.model.email
                    onTextEdited: root.model.email = text
                }
                TextField {
                    objectName: "plus.link.field"
                    visible: root.model.linkBlockShown
                    Layout.fillWidth: true
                    Layout.minimumHeight: 28
                    font: PelFont.body
                    PelPlaceholderText { text: root.model.linkLabel }
                    Accessible.name: root.model.linkLabel
                    text: root.model.link
                    onTextEdited: root.model.link = text
                }
                PlusRowButton {
                    objectName: "plus.link.signin"
                    visible: root.model.linkBlockShown
                    enabled: root.model.linkEnabled
                    Layout.fillWidth: true
                    text: root.model.linkActionText
                    systemImage: "link"
                    onClicked: root.model.signInWithLink()
                }
                PlusBusy {
                    objectName: "plus.busy"
                    visible: root.model.busyShown
                    text: root.model.busyText
                }
            }

            // 4. features
            PlusHeader { title: root.model.featuresTitle }
            Repeater {
                model: root.model.features
                delegate: RowLayout {
                    required property var modelData
                    objectName: modelData.id
                    width: form.width - 2 * PelSpace.l
                    spacing: 12
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.title + ", " + modelData.word
                    PelIconTile {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 4
                        systemImage: modelData.symbol
                        tint: modelData.available ? PelColor.accentFill : PelColor.textTertiary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        spacing: 4
                        Text { Layout.fillWidth: true; text: modelData.title; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.headline; color: PelColor.textPrimary }
                        Text { Layout.fillWidth: true; text: modelData.summary; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: PelFont.subheadline; color: PelColor.textSecondary }
                        Text {
                            objectName: "plus-feature-word"
                            Layout.fillWidth: true
                            text: modelData.word
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: PelFont.styled("caption", "semibold")
                            color: modelData.available ? PelColor.statusSuccess : PelColor.textSecondary
                        }
                    }
                }
            }
            PlusNote {
                objectName: "plus.features.honest"
                width: parent.width
                text: root.model.featuresHonest
            }

            // 5. links
            PlusRowButton {
                objectName: "plus.terms"
                width: parent.width
                text: root.model.termsText
                systemImage: "doc.text"
                onClicked: root.model.openTerms()
            }
            PlusRowButton {
                objectName: "plus.privacy"
                width: parent.width
                text: root.model.privacyText
                systemImage: "hand.raised"
                onClicked: root.model.openPrivacy()
            }

            // 6. delete
            PlusHeader { visible: root.model.deleteShown; title: root.model.deleteTitle }
            PlusNote {
                objectName: "plus-delete-body"
                visible: root.model.deleteShown
                width: parent.width
                text: root.model.deleteBodyText
            }
            PlusRowButton {
                objectName: "plus.delete"
                visible: root.model.deleteShown
                enabled: root.model.deleteEnabled
                width: parent.width
                text: root.model.deleteButtonText
                systemImage: "trash"
                destructive: true
                onClicked: root.model.askToDelete()
            }
        }
    }

    // The one modal element: the delete confirmation.
    Dialog {
        id: confirmation
        objectName: "plus-delete-confirmation"
        modal: true
        anchors.centerIn: parent
        width: Math.min(root.width - 2 * PelSpace.l, 420)
        visible: root.model.confirmDelete
        closePolicy: Popup.CloseOnEscape
        padding: PelSpace.m
        header: PelDialogTitle { text: root.model.deleteConfirmTitle }
        onRejected: root.model.cancelDeletion()
        onClosed: if (root.model.confirmDelete) root.model.cancelDeletion()
        contentItem: ColumnLayout {
            spacing: PelSpace.m
            Text {
                Layout.fillWidth: true
                text: root.model.deleteConfirmBody
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: PelFont.body
                color: PelColor.textPrimary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: PelSpace.s
                PelButton {
                    objectName: "plus-delete-confirm"
                    role: "destructive"
                    text: root.model.deleteButtonText
                    onClicked: root.model.confirmDeletion()
                }
                PelButton {
                    objectName: "plus-delete-cancel"
                    role: "tertiary"
                    text: root.model.cancelText
                    onClicked: root.model.cancelDeletion()
                }
            }
        }
    }
}
