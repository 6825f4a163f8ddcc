import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pel

// Every memory: chips, search, sort, cards with pin and delete, and the add sheet.
Rectangle {
    id: root
    required property QtObject screen
    // Back to the memory settings.
    signal back()
    objectName: "memory-browser"
    color: PelColor.surfaceCanvas

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            PelButton { objectName: "memory-browser-back"; role: "secondary"; text: "Back"; onClicked: root.back() }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Memory Browser"; textFormat: Text.PlainText
                font: PelFont.headline; color: PelColor.textPrimary
            }
            PelIconButton {
                objectName: "memory-browser-add"
                systemImage: "plus.circle.fill"; label: "Add Memory"
                onClicked: root.screen.openAddMemory()
            }
        }

        // Category chips.
        Flickable {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            implicitHeight: chips.implicitHeight + 8
            contentWidth: chips.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: chips
                y: 4
                spacing: 8
                Repeater {
                    model: root.screen.filters
                    delegate: AbstractButton {
                        id: chip
                        required property var modelData
                        required property int index
                        objectName: "memory-chip-" + modelData.label
                        Accessible.name: modelData.label
                        Accessible.checked: modelData.selected
                        onClicked: root.screen.selectedFilter = index
                        padding: 0
                        implicitWidth: chipRow.implicitWidth + 24
                        implicitHeight: chipRow.implicitHeight + 16
                        background: Rectangle {
                            radius: height / 2
                            color: chip.modelData.selected ? PelColor[chip.modelData.color] : PelColor.surfaceInset
                        }
                        contentItem: Item {
                            Row {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: 4
                                PelSymbol {
                                    name: chip.modelData.icon; pointSize: 11
                                    color: chip.modelData.selected ? "white" : PelColor.textPrimary
                                }
                                Text {
                                    text: chip.modelData.label; textFormat: Text.PlainText
                                    font.pixelSize: PelFont.caption.pixelSize; font.bold: true
                                    color: chip.modelData.selected ? "white" : PelColor.textPrimary
                                }
                            }
                        }
                    }
                }
            }
        }

        // Semantic search.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: PelSpace.m
            spacing: 10
            PelSymbol { name: "brain.head.profile"; color: PelColor.chart4 }
            TextField {
                background: PelFieldBackground {}
                objectName: "memory-search-field"
                Layout.fillWidth: true
                placeholderText: "Semantic search..."
                text: root.screen.searchQuery
                onTextEdited: root.screen.searchQuery = text
                onAccepted: root.screen.performSearch()
            }
            BusyIndicator {
                objectName: "memory-search-busy"
                visible: root.screen.isSearching; running: visible
                implicitWidth: 20; implicitHeight: 20
            }
            PelIconButton {
                objectName: "memory-search-go"
                visible: !root.screen.isSearching && root.screen.searchQuery !== ""
                systemImage: "arrow.right.circle.fill"; label: "Search"
                onClicked: root.screen.performSearch()
            }
        }

        // The results, the memories, or why there are none.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: PelSpace.m; Layout.rightMargin: PelSpace.m
            visible: root.screen.showsResults || root.screen.showsEntries
            Text {
                objectName: "memory-section-header"
                Layout.fillWidth: true
                text: root.screen.showsResults ? "Search Results" : root.screen.entriesHeader
                textFormat: Text.PlainText; font: PelFont.footnote; color: PelColor.textSecondary
            }
            PelTextButton {
                objectName: "memory-search-clear"
                visible: root.screen.showsResults
                text: "Clear"
                onClicked: root.screen.clearSearch()
            }
            ComboBox {
                objectName: "memory-sort"
                visible: !root.screen.showsResults
                model: root.screen.sortOptions
                currentIndex: root.screen.sortOption
                onActivated: (i) => root.screen.sortOption = i
            }
        }
        ListView {
            id: list
            objectName: "memory-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.screen.showsResults || root.screen.showsEntries
            clip: true
            spacing: 2
            model: root.screen.showsResults ? root.screen.results : root.screen.entries
            delegate: SwipeDelegate {
                id: card
                required property string entryId
                required property string content
                required property string categoryLabel
                required property string categorySymbol
                required property string categoryColor
                required property bool isPinned
                required property string agentName
                required property string summary
                required property int stars
                required property int accessCount
                required property string dateText
                required property bool hasSimilarity
                required property string similarityText
                required property string similarityColor
                objectName: "memory-card-" + entryId
                width: ListView.view.width
                // Hits have no actions of their own.
                swipe.enabled: !hasSimilarity
                swipe.left: Rectangle {
                    width: 80; height: card.height; color: PelColor.statusWarning
                    Text { anchors.centerIn: parent; text: card.isPinned ? "Unpin" : "Pin"; color: "white"; textFormat: Text.PlainText }
                    TapHandler { onTapped: { root.screen.togglePin(card.entryId); card.swipe.close() } }
                }
                swipe.right: Rectangle {
                    width: 80; height: card.height; anchors.right: parent.right; color: PelColor.statusDanger
                    Text { anchors.centerIn: parent; text: "Delete"; color: "white"; textFormat: Text.PlainText }
                    TapHandler { onTapped: root.screen.deleteEntry(card.entryId) }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    enabled: !card.hasSimilarity
                    onTapped: menu.popup()
                }
                Menu {
                    id: menu
                    MenuItem { text: card.isPinned ? "Unpin" : "Pin"; onTriggered: root.screen.togglePin(card.entryId) }
                    MenuItem { text: "Delete"; onTriggered: root.screen.deleteEntry(card.entryId) }
                }
                contentItem: Column {
                    spacing: 8
                    topPadding: 4; bottomPadding: 4
                    Row {
                        width: parent.width
                        spacing: 6
                        Rectangle {
                            height: badge.implicitHeight + 8; width: badge.implicitWidth + 16; radius: height / 2
                            color: Qt.rgba(PelColor[card.categoryColor].r, PelColor[card.categoryColor].g, PelColor[card.categoryColor].b, 0.15)
                            Row {
                                id: badge
                                anchors.centerIn: parent
                                spacing: 4
                                PelSymbol { name: card.categorySymbol; pointSize: 9; color: PelColor[card.categoryColor] }
                                Text { text: card.categoryLabel; textFormat: Text.PlainText; font.pixelSize: 10; font.weight: Font.DemiBold; color: PelColor[card.categoryColor] }
                            }
                        }
                        PelSymbol { objectName: "memory-card-pin"; visible: card.isPinned; name: "pin.fill"; pointSize: 10; color: PelColor.statusWarning }
                        Text {
                            visible: card.agentName !== ""
                            text: card.agentName; textFormat: Text.PlainText
                            font.pixelSize: 9; font.weight: Font.Medium; color: PelColor.textPrimary
                        }
                        Text {
                            objectName: "memory-card-similarity"
                            visible: card.hasSimilarity
                            text: card.similarityText; textFormat: Text.PlainText
                            font.pixelSize: 10; font.bold: true
                            color: card.similarityColor !== "" ? PelColor[card.similarityColor] : PelColor.textSecondary
                        }
                    }
                    Text {
                        visible: card.summary !== ""
                        width: parent.width; elide: Text.ElideRight; maximumLineCount: 1
                        text: card.summary; textFormat: Text.PlainText
                        font: PelFont.callout; color: PelColor.textPrimary
                    }
                    // Three lines at most, elided: the stars and the age line keep their own row.
                    Text {
                        objectName: "memory-card-content"
                        width: parent.width; wrapMode: Text.Wrap
                        maximumLineCount: 3; elide: Text.ElideRight
                        text: card.content; textFormat: Text.PlainText
                        font: PelFont.caption; color: PelColor.textSecondary
                    }
                    Row {
                        objectName: "memory-card-meta"
                        width: parent.width
                        spacing: 12
                        Row {
                            spacing: 1
                            Repeater {
                                model: 5
                                PelSymbol {
                                    required property int index
                                    name: index < card.stars ? "star.fill" : "star"
                                    pointSize: 8
                                    color: index < card.stars ? PelColor.statusWarning : Qt.rgba(0.5, 0.5, 0.5, 0.2)
                                }
                            }
                        }
                        Row {
                            visible: card.accessCount >= 1
                            spacing: 2
                            PelSymbol { name: "eye"; pointSize: 9; color: PelColor.textTertiary }
                            Text { text: String(card.accessCount); textFormat: Text.PlainText; font.pixelSize: 10; color: PelColor.textTertiary }
                        }
                        Text { text: card.dateText; textFormat: Text.PlainText; font.pixelSize: 10; color: PelColor.textTertiary }
                    }
                }
            }
        }

        Column {
            objectName: "memory-empty-state"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 40
            visible: !root.screen.showsResults && !root.screen.showsEntries
            spacing: 16
            PelSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: root.screen.emptySymbol; pointSize: 48; color: PelColor.textTertiary }
            Text {
                objectName: "memory-empty-title"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.screen.emptyTitle; textFormat: Text.PlainText
                font: PelFont.headline; color: PelColor.textSecondary
            }
            Text {
                width: parent.width - 2 * PelSpace.l; x: PelSpace.l
                horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
                text: root.screen.emptyMessage; textFormat: Text.PlainText
                font: PelFont.callout; color: PelColor.textTertiary
            }
            PelButton {
                objectName: "memory-empty-add"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.screen.showsAddButton
                text: "Add Your First Memory"
                onClicked: root.screen.openAddMemory()
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.screen.addMemory !== null
        sourceComponent: AddMemorySheet { sheet: root.screen.addMemory }
    }
}
