import QtQuick
import QtQuick.Controls

// What to attach from: pictures only, or any file.
Menu {
    objectName: "attach-menu"
    signal browse(bool imagesOnly)
    MenuItem { text: "Photo Library"; onTriggered: browse(true) }
    MenuItem { text: "Browse Files"; onTriggered: browse(false) }
}
