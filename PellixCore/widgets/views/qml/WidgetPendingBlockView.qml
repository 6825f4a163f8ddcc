import QtQuick

// The placeholder the reading views put where a reply holds an unfinished widget block.
WidgetPendingView {}
