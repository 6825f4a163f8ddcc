import QtQuick
import Pellix.SharedViews

// The main window's settings categories; choosing one routes its pane to the detail column.
SettingsCategoryList {
    id: root
    // The main window: the categories and the chosen one.
    required property QtObject host
    // A pane reached through a row of a category rather than a category of its own ("Work Mode"):
    // "" while the chosen category's own pane shows. Kept by whoever shows the pane.
    property string subpane: ""
    categories: host.settingsCategories
    chosen: subpane !== "" ? subpane : host.selectedSettingsCategory
    onCategoryChosen: (category) => {
        host.selectedSettingsCategory = category
        subpaneChosen("")
    }
}
