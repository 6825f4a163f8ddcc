import QtQuick
import QtQuick.Controls
import Pel
import Pellix.SharedViews
import Pellix.ToolApproval

// The privacy pane's group of settings, always in this order: background tasks, tool
// permissions, maximum reply length.
Column {
    id: root
    // allowCloudBackground, read and written.
    property QtObject background
    property ToolPermissionsSettingsModel toolPermissions: null
    property MaxReplyLengthSettingsModel replyLengths: null
    objectName: "privacy-controls"
    spacing: PelSpace.l

    Column {
        objectName: "privacy-background-section"
        width: root.width
        spacing: PelSpace.s
        PelSectionHeader { title: "Background tasks" }
        PelSwitch {
            objectName: "privacy-cloud-background"
            text: "Use cloud models for background tasks"
            checked: root.background ? root.background.allowCloudBackground : false
            onToggled: root.background.allowCloudBackground = checked
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: PelFont.caption
            color: PelColor.textSecondary
            text: "Remembering facts from chats, summarising threads and the weekly digest run on this computer (a downloaded local model) by default. If you switch this on, and have accepted cloud AI data sharing, they may use your cloud provider keys instead, which sends parts of your chats to that provider. Off by default."
        }
    }
    Loader {
        objectName: "privacy-tool-permissions"
        width: root.width
        active: root.toolPermissions !== null
        visible: active
        sourceComponent: ToolPermissionsSettingsSection { model: root.toolPermissions }
    }
    Loader {
        objectName: "privacy-reply-lengths"
        width: root.width
        active: root.replyLengths !== null
        visible: active
        sourceComponent: MaxReplyLengthSettingsSection { model: root.replyLengths }
    }
}
