#include "design/peldesignmodule.h"

#include "design/pelsymbols.h"

#include <QQmlEngine>

namespace pellix::design {

void installDesign(QQmlEngine &engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    PelSymbols::loadFont();
}

}  // namespace pellix::design
