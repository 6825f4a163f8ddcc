/*
 * Lists, reads and fills in a server's resources and prompts over an MCP client, turning loosely
 * typed JSON replies into typed values. Listings run through one paging loop with limits on pages
 * and items, after which each entry is checked, cleaned and shortened. Malformed entries are
 * skipped one by one, so a single bad item does not lose the rest of a listing. Typed
 * slash-command text is first parsed against a listed prompt's arguments, and the resulting values
 * can then be sent to fetch the filled-in prompt.
 */
#include "remotemcp/mcpremotecatalogue.h"

#include "toolsafety/promptguard.h"

#include <QTextBoundaryFinder>

namespace pellix::remotemcp {

using text::Json;
using text::stringMember;

namespace {
// A missing result, or one that is not an object, becomes an empty object, so callers can look up
// members directly and simply find none.
Json resultOf(const JSONObject &reply) {
    const auto result = reply[QStringLiteral("result")];
    return result && result->is_object() ? *result : Json::object();
}
// A missing or non-array member gives an empty list, and entries that are not objects are dropped:
// an object, a number and an object give two items.
std::vector<Json> objectsOf(const Json &object, const char *key) {
    std::vector<Json> out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto &item : *it)
        if (item.is_object()) out.push_back(item);
    return out;
}

// Follows nextCursor from page to page and keeps the server's order. The client is held by
// reference across the awaits, so it must outlive the task.
QCoro::Task<std::vector<Json>> listAll(mcp::MCPClientProtocol &client, QString method, const char *key) {
    std::vector<Json> items;
    // Unset for the first page, which is asked for without params; later pages carry only the
    // cursor.
    std::optional<JSONObject> params;
    for (int page = 1;; ++page) {
        auto sending = client.sendRequest(method, params);
        const JSONObject reply = co_await std::move(sending);
        const Json result = resultOf(reply);
        for (auto &item : objectsOf(result, key)) items.push_back(std::move(item));
        const auto cursor = stringMember(result, "nextCursor");
        // The page limit also ends the loop for a server that keeps returning a cursor, even the
        // same one, without adding items.
        if (items.size() >= size_t(MCPRemoteCatalogue::maxItems) || !cursor || cursor->isEmpty() ||
            page >= MCPRemoteCatalogue::maxPages)
            break;
        params = JSONObject{Json{{"cursor", *cursor}}};
    }
    // The last page can overshoot: 480 items and then a page of 50 make 530, cut back to 500.
    if (items.size() > size_t(MCPRemoteCatalogue::maxItems)) items.resize(MCPRemoteCatalogue::maxItems);
    co_return items;
}
}  // namespace

// Messages without text are left out, so they add no extra blank lines between the others.
QString MCPPromptResult::combinedText() const {
    QStringList parts;
    for (const auto &m : messages)
        if (!m.text.isEmpty()) parts << m.text;
    return parts.join(QStringLiteral("\n\n"));
}

namespace MCPRemoteCatalogue {

// Remembers the offset of the last boundary, since one cluster may span several UTF-16 units: for
// "e", a combining accent and "x", a limit of 1 cuts at offset 2. A limit of 0 gives an empty
// string.
QString firstCharacters(const QString &text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype at = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        // A negative boundary means the text ended before the limit was reached, so nothing is
        // cut.
        if (next < 0) return text;
        at = next;
        ++count;
    }
    return at >= text.size() ? text : text.left(at);
}

// Neutralising comes first, so the limit counts the characters that will be shown. The ellipsis
// comes on top of the limit: if neutralising changes nothing, "hello world" with limit 5 becomes
// "hello…".
QString cleaned(const QString &text, int limit) {
    QString out = PromptGuard::neutralise(text);
    out.replace(u'\n', u' ');
    const QString cut = firstCharacters(out, limit);
    return cut.size() < out.size() ? cut + QStringLiteral("…") : out;
}

namespace {
// A listed item's optional title and description, cleaned, onto its info.
template <class Info>
void adoptTitleAndDescription(Info &info, const Json &item) {
    // An absent title stays unset, which makes displayName fall back to the name.
    if (const auto t = stringMember(item, "title")) info.title = cleaned(*t, 120);
    if (const auto d = stringMember(item, "description")) info.description = cleaned(*d, 300);
}
}  // namespace

// The presence of the key is enough; an empty object announces the feature too.
bool supportsResources(const Json &capabilities) { return capabilities.is_object() && capabilities.contains("resources"); }
bool supportsPrompts(const Json &capabilities) { return capabilities.is_object() && capabilities.contains("prompts"); }

QCoro::Task<QList<MCPResourceInfo>> resources(mcp::MCPClientProtocol &client) {
    auto listing = listAll(client, QStringLiteral("resources/list"), "resources");
    const auto items = co_await std::move(listing);
    QList<MCPResourceInfo> out;
    for (const auto &item : items) {
        const auto uri = stringMember(item, "uri");
        const auto name = stringMember(item, "name");
        if (!uri || !name) continue;
        // Filled by position, so this list must follow the order of the struct's fields; title and
        // description are set just below.
        MCPResourceInfo info{*uri, cleaned(*name, 120), std::nullopt, std::nullopt, stringMember(item, "mimeType"), std::nullopt};
        adoptTitleAndDescription(info, item);
        // A size given as a string or a fraction is ignored and stays unset.
        if (const auto s = item.find("size"); s != item.end() && s->is_number_integer()) info.size = s->get<qint64>();
        out.append(std::move(info));
    }
    co_return out;
}

QCoro::Task<QList<MCPPromptInfo>> prompts(mcp::MCPClientProtocol &client) {
    auto listing = listAll(client, QStringLiteral("prompts/list"), "prompts");
    const auto items = co_await std::move(listing);
    QList<MCPPromptInfo> out;
    for (const auto &item : items) {
        const auto name = stringMember(item, "name");
        // An empty name is refused as well as a missing one, since the slash command is built from
        // it and would be a bare "/".
        if (!name || name->isEmpty()) continue;
        MCPPromptInfo info{cleaned(*name, 80), std::nullopt, std::nullopt, {}};
        adoptTitleAndDescription(info, item);
        for (const auto &arg : objectsOf(item, "arguments")) {
            const auto argName = stringMember(arg, "name");
            if (!argName) continue;
            MCPPromptArgument a{*argName, std::nullopt, false};
            if (const auto d = stringMember(arg, "description")) a.description = cleaned(*d, 200);
            // Only a JSON boolean counts; the string "true" leaves the argument optional.
            if (const auto r = arg.find("required"); r != arg.end() && r->is_boolean()) a.required = r->get<bool>();
            info.arguments.append(std::move(a));
        }
        out.append(std::move(info));
    }
    co_return out;
}

// The URI is taken by value because it is needed again after the await, as the fallback for
// contents that do not name their own.
QCoro::Task<QList<MCPResourceContent>> read(mcp::MCPClientProtocol &client, QString uri) {
    auto sending = client.sendRequest(QStringLiteral("resources/read"), JSONObject{Json{{"uri", uri}}});
    const JSONObject reply = co_await std::move(sending);
    QList<MCPResourceContent> out;
    for (const auto &item : objectsOf(resultOf(reply), "contents")) {
        MCPResourceContent content{stringMember(item, "uri").value_or(uri), stringMember(item, "mimeType"), std::nullopt,
                                   stringMember(item, "blob")};
        if (const auto t = stringMember(item, "text")) content.text = firstCharacters(*t, maxResourceCharacters);
        out.append(std::move(content));
    }
    co_return out;
}

// Takes one content object or an array of them. Text comes from "text" items and from the text of
// embedded "resource" items; other types, such as images, give nothing and leave no empty line in
// the joined result.
QString contentText(const Json &content) {
    auto one = [](const Json &object) -> QString {
        if (!object.is_object()) return {};
        const auto type = stringMember(object, "type");
        if (type == u"text") return stringMember(object, "text").value_or(QString());
        if (type == u"resource") {
            const auto resource = object.find("resource");
            if (resource != object.end() && resource->is_object()) return stringMember(*resource, "text").value_or(QString());
        }
        return {};
    };
    if (content.is_array()) {
        QStringList parts;
        for (const auto &item : content)
            if (const QString t = one(item); !t.isEmpty()) parts << t;
        return parts.join(u'\n');
    }
    return one(content);
}

QCoro::Task<MCPPromptResult> prompt(mcp::MCPClientProtocol &client, QString name, QHash<QString, QString> arguments) {
    Json params{{"name", name}};
    // Without arguments the member is omitted rather than sent as an empty object.
    if (!arguments.isEmpty()) {
        Json args = Json::object();
        for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) args[it.key().toStdString()] = it.value();
        params["arguments"] = args;
    }
    auto sending = client.sendRequest(QStringLiteral("prompts/get"), JSONObject{params});
    const JSONObject reply = co_await std::move(sending);
    const Json result = resultOf(reply);
    MCPPromptResult out;
    for (const auto &message : objectsOf(result, "messages")) {
        const auto content = message.find("content");
        // A message without content is kept with its role and an empty text; combinedText later
        // passes over it.
        out.messages.append({stringMember(message, "role").value_or(QStringLiteral("user")),
                             PromptGuard::neutralise(content == message.end() ? QString() : contentText(*content))});
    }
    if (const auto d = stringMember(result, "description")) out.description = cleaned(*d, 300);
    co_return out;
}

// Named values are taken first, then loose words fill the remaining arguments in declared order,
// and the last one takes all words left. With arguments city and date, "/weather date=today New
// York" gives date "today" and city "New York".
QHash<QString, QString> parseArguments(const QString &typed, const MCPPromptInfo &prompt) {
    QHash<QString, QString> values;
    if (prompt.arguments.isEmpty()) return values;
    // Everything up to the first whitespace is the command itself and is skipped.
    qsizetype space = 0;
    while (space < typed.size() && !typed[space].isSpace()) ++space;
    QString rest = typed.mid(space);
    auto horizontal = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = rest.size();
    while (from < to && horizontal(rest[from])) ++from;
    while (to > from && horizontal(rest[to - 1])) --to;
    rest = rest.mid(from, to - from);
    if (rest.isEmpty()) return values;

    QStringList declared;
    for (const auto &a : prompt.arguments) declared << a.name;
    QStringList positional;
    for (const QString &piece : rest.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = piece.indexOf(u'=');
        // Splits at the first "=" only, so "q=a=b" gives q the value "a=b". A piece whose key is
        // not declared stays a loose word, and a repeated key keeps its last value.
        if (eq >= 0 && declared.contains(piece.left(eq))) values.insert(piece.left(eq), piece.mid(eq + 1));
        else positional << piece;
    }
    QStringList missing;
    for (const auto &name : declared)
        if (!values.contains(name)) missing << name;
    if (positional.isEmpty() || missing.isEmpty()) return values;
    while (missing.size() > 1 && !positional.isEmpty()) values.insert(missing.takeFirst(), positional.takeFirst());
    if (!missing.isEmpty()) values.insert(missing.front(), positional.join(u' '));
    return values;
}

}  // namespace MCPRemoteCatalogue

// Each attachment gets a fresh random id, and equality includes it, so attaching the same resource
// twice gives two unequal objects.
AttachedMCPResource::AttachedMCPResource(QString serverId, QString serverName, QString uri, QString name, const QString &text)
    : id(QUuid::createUuid()), serverId(std::move(serverId)), serverName(std::move(serverName)), uri(std::move(uri)),
      name(std::move(name)), text(MCPRemoteCatalogue::firstCharacters(text, MCPRemoteCatalogue::maxResourceCharacters)) {}

}  // namespace pellix::remotemcp
