#pragma once

class QQmlEngine;

namespace pellix::design {

// Makes the Pel module importable in an engine: its import path, the icon font.
// Executables that link pellix_designplugin also need Q_IMPORT_QML_PLUGIN(PelPlugin).
void installDesign(QQmlEngine &engine);

}  // namespace pellix::design
