#pragma once

#include <QSet>
#include <QString>

namespace pellix::toolapproval {

struct ToolTraits {
    bool readsPrivateData = false;
    bool hasSideEffects = false;
    bool usesNetwork = false;
    bool arbitraryDestination = false;
    // The result holds text nobody in the conversation wrote, though the tool uses no network
    // and reads no private data: a document's or a picture's text, a program's output.
    bool returnsOutsideContent = false;
    bool operator==(const ToolTraits &) const = default;
    // Any name the catalogue does not know.
    static constexpr ToolTraits unknownTool() { return {false, true, true, false}; }
};

// The fixed traits of the built-in tools. Pure; safe from any thread.
namespace ToolCatalog {
ToolTraits traits(const QString &name);
bool isBuiltIn(const QString &name);
const QSet<QString> &builtInNames();
// Whether a tool's result may carry text from outside (a page, a server's answer, a file, the
// screen) that could steer the model: private data, network answers and outside content.
bool carriesOutsideText(const QString &name);
}  // namespace ToolCatalog

}  // namespace pellix::toolapproval
