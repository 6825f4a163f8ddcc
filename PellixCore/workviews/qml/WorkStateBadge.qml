import QtQuick
import Pel
import Pellix.Work

// A run's state as a pill; the text and tone follow the state alone.
PelStatusPill {
    property string rawState
    objectName: "work.state"
    text: WorkViewText.stateText(rawState)
    status: WorkViewText.stateTone(rawState)
}
