/*
 * Cleans the tool texts a server supplies: a tool description goes through bounded(), and a schema
 * is rebuilt by a recursive walk that applies the same treatment to its title and description
 * strings.
 */
#include "mcp/mcptoolsanitizer.h"

#include "text/textutil.h"
#include "toolsafety/promptguard.h"

namespace pellix::mcp::MCPToolSanitizer {

namespace {
// Measures after neutralising, as that may change the length. The limit counts graphemes, so no
// visible character is split, and the ellipsis comes on top: 1300 become 1200 plus one.
QString bounded(const QString &text, qsizetype limit) {
    const QString clean = PromptGuard::neutralise(text);
    if (text::graphemeCount(clean) <= limit) return clean;
    return text::graphemePrefix(clean, limit) + QChar(0x2026);
}

text::Json walk(const text::Json &value, int depth) {
    // The root is depth 0, so depth 64 is kept and depth 65 becomes null.
    if (depth > maxSchemaDepth) return nullptr;
    if (value.is_object()) {
        text::Json out = text::Json::object();
        for (const auto &[key, member] : value.items()) {
            // A property that is itself named "title" holds an object, not a string, so it is
            // walked like other members.
            if ((key == "description" || key == "title") && member.is_string())
                out[key] = bounded(QString::fromStdString(member.get<std::string>()), propertyDescriptionLimit).toStdString();
            else
                out[key] = walk(member, depth + 1);
        }
        return out;
    }
    if (value.is_array()) {
        text::Json out = text::Json::array();
        for (const auto &element : value) out.push_back(walk(element, depth + 1));
        return out;
    }
    return value;
}
}  // namespace

QString description(const QString &text) { return bounded(text, descriptionLimit); }

text::Json schema(const text::Json &value) { return walk(value, 0); }

}  // namespace pellix::mcp::MCPToolSanitizer
