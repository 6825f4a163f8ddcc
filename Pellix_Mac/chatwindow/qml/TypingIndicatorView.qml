import QtQuick

// Three dots that bob one after the other while nothing of the reply has arrived yet.
Row {
    id: root
    property color dotColor
    property real dotSize: 6
    property bool isAnimating: false
    objectName: "typing-indicator"
    spacing: 4
    topPadding: dotSize
    bottomPadding: dotSize
    Component.onCompleted: isAnimating = true
    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: root.dotSize
            height: root.dotSize
            radius: root.dotSize / 2
            color: root.dotColor
            SequentialAnimation on y {
                running: root.isAnimating
                loops: Animation.Infinite
                PauseAnimation { duration: index * 150 }
                NumberAnimation { from: 0; to: -root.dotSize; duration: 500; easing.type: Easing.InOutQuad }
                NumberAnimation { from: -root.dotSize; to: 0; duration: 500; easing.type: Easing.InOutQuad }
            }
        }
    }
}
