#pragma once

#include <QSet>
#include <QString>

namespace pellix::toolapproval {

struct ToolTraits {
    bool readsPrivateData = false;
    bool hasSideEffects = false;
    bool usesNetwork = false;
    bool arbitraryDestination = false;
    bool operator==(const ToolTraits &) const = default;
    // Any name the catalogue does not know.
    static constexpr ToolTraits unknownTool() { return {false, true, true, false}; }
};

// The fixed traits of the built-in tools. Pure; safe from any thread.
namespace ToolCatalog {
ToolTraits traits(const QString &name);
bool isBuiltIn(const QString &name);
const QSet<QString> &builtInNames();
}  // namespace ToolCatalog

}  // namespace pellix::toolapproval
