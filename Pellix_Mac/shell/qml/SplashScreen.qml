import QtQuick
import QtQuick.Layouts
import Pel
import Pellix.Shell

// The splash of one main window: the mark grows and fades in, then consent or the content.
Item {
    id: root
    required property SplashViewModel splash
    property Component content

    objectName: "splash-screen"
    Component.onCompleted: splash.start()

    Rectangle {
        objectName: "splash"
        anchors.fill: parent
        color: "black"
        visible: !root.splash.isActive

        ColumnLayout {
            anchors.centerIn: parent
            spacing: 22
            scale: root.splash.size
            opacity: root.splash.opacity
            Behavior on scale { NumberAnimation { duration: root.splash.growMs; easing.type: Easing.InQuad } }
            Behavior on opacity { NumberAnimation { duration: root.splash.growMs; easing.type: Easing.InQuad } }

            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 128
                implicitHeight: 128
                Rectangle {
                    // The shadow beneath the mark.
                    anchors.fill: parent
                    anchors.topMargin: 10
                    anchors.bottomMargin: -10
                    radius: 28
                    color: "black"
                    opacity: 0.35
                }
                Image {
                    anchors.fill: parent
                    source: "qrc:/qt/qml/Pellix/Shell/assets/SplashImage.png"
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Pellix"
                color: "white"
                font.pixelSize: 30
                font.weight: Font.DemiBold
                font.letterSpacing: 0.5
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.splash.isActive
        sourceComponent: root.splash.showConsent ? consentView : root.content
        opacity: active ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: PelMotion.base } }
    }

    Component {
        id: consentView
        ConsentView {
            onAccepted: root.splash.accept()
            onDeclined: root.splash.decline()
        }
    }
}
