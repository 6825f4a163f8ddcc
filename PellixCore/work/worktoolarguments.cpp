/*
 * Turns the JSON arguments of a tool call into an object whose keys can be asked for one at a
 * time. WorkToolArguments::read parses the text, then walks the list keysOf gives for the tool and
 * refuses the first value of a wrong type, with typeName supplying the words of the message. The
 * getters work on the object that read kept and give a default for an absent key, so a missing key
 * is no error here.
 */
#include "work/worktoolarguments.h"

#include "work/worklimits.h"

#include <QStringList>

namespace pellix::work {

namespace {

using Kind = text::SyncJSON::Kind;

struct Key {
    const char *name;
    Kind kind;
};

// The keys each tool reads, with the one type each takes.
std::vector<Key> keysOf(const QString &tool) {
    if (tool == WorkTools::listDir) return {{"path", Kind::string}};
    if (tool == WorkTools::readFile) return {{"path", Kind::string}, {"offset", Kind::integer}};
    if (tool == WorkTools::search) return {{"query", Kind::string}, {"path", Kind::string}};
    if (tool == WorkTools::writeFile) return {{"path", Kind::string}, {"content", Kind::string}};
    if (tool == WorkTools::editFile)
        return {{"path", Kind::string}, {"find", Kind::string}, {"replace", Kind::string}, {"all", Kind::boolean}};
    if (tool == WorkTools::deleteFile) return {{"path", Kind::string}};
    if (tool == WorkTools::moveFile) return {{"from", Kind::string}, {"to", Kind::string}};
    // A tool not listed above has no keys to check, so read keeps its object as it came.
    return {};
}

QString typeName(Kind kind) {
    switch (kind) {
    case Kind::integer: return QStringLiteral("a whole number");
    case Kind::boolean: return QStringLiteral("true or false");
    default: return QStringLiteral("text");
    }
}

}  // namespace

WorkResult<WorkToolArguments> WorkToolArguments::read(const QString &tool, const QString &argsJSON) {
    WorkToolArguments args;
    const auto parsed = text::SyncJSON::parse(argsJSON, 256);
    if (!parsed) {
        // Two readers could take different copies of a doubled key: the card would show one
        // and the tool write the other.
        if (parsed.error().reason == text::SyncJSON::ParseError::Reason::duplicateKey)
            return std::unexpected(WorkFileError::badArguments(QStringLiteral("a key appears twice")));
        return args;
    }
    if (!parsed->isObject()) return args;
    // Keys the tool does not read stay in the object unchecked: {"path":"a","x":1} for listDir
    // passes with x still inside.
    args.m_object = parsed->asObject();
    for (const Key &key : keysOf(tool)) {
        const auto it = args.m_object.find(key.name);
        if (it == args.m_object.end()) continue;
        if (it->second.kind() == Kind::null) {
            // The loop runs over the tool's key list, not over the object, so erasing here does
            // not disturb it.
            args.m_object.erase(it);
            continue;
        }
        // For listDir, {"path":5} is refused here with "'path' must be text".
        if (it->second.kind() != key.kind)
            return std::unexpected(WorkFileError::badArguments(QLatin1Char('\'') + QLatin1String(key.name) +
                                                               QStringLiteral("' must be ") + typeName(key.kind)));
    }
    return args;
}

WorkToolArguments WorkToolArguments::readOrEmpty(const QString &tool, const QString &argsJSON) {
    return read(tool, argsJSON).value_or(WorkToolArguments());
}

QString WorkToolArguments::string(const char *key) const {
    const auto it = m_object.find(key);
    // The kind is tested again because read checks only the keys listed for the tool; any other
    // key may hold any kind.
    if (it == m_object.end() || it->second.kind() != Kind::string) return {};
    return QString::fromStdString(it->second.asString());
}

std::int64_t WorkToolArguments::integer(const char *key) const {
    const auto it = m_object.find(key);
    // A result of 0 can mean the key was left out or was given as 0.
    return it != m_object.end() && it->second.kind() == Kind::integer ? it->second.asInt() : 0;
}

bool WorkToolArguments::boolean(const char *key) const {
    const auto it = m_object.find(key);
    return it != m_object.end() && it->second.kind() == Kind::boolean && it->second.asBool();
}

}  // namespace pellix::work
