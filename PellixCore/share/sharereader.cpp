/*
 * Turns the bytes of a shared JSON document into a validated result or a single error code. Both
 * reading entry points parse the bytes, check the common header and then branch on the kind:
 * conversations are checked and counted, agent packs are rebuilt as a normalized copy with risk
 * flags. Helpers report a problem by throwing, and the entry points catch it and return it as an
 * unexpected value. The first check to fail decides the code, so reordering checks changes what
 * callers see. The header check must run first, because later code dereferences members it has
 * proved present.
 */
#include "share/sharereader.h"

#include "share/sharepiiscanner.h"

#include <QSet>

#include <algorithm>
#include <memory>

namespace pellix::share {

namespace {

using Obj = ShareJSONValue;

// Holds a bare pointer, so the code must outlive the unwinding; string literals do, and the
// handlers copy it into a QString.
struct Failure {
    const char *code;
};
[[noreturn]] void fail(const char *code) { throw Failure{code}; }

// Counts the bytes the text would take in UTF-8 without encoding it, so limits are in bytes rather
// than UTF-16 units. "é" counts 2, "€" 3 and a surrogate pair 4; a surrogate without its partner
// falls to the last branch and counts 3.
qsizetype utf8Size(const QString &s) {
    qsizetype n = 0;
    const qsizetype len = s.size();
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < 0x80) n += 1;
        else if (c < 0x800) n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < len && s.at(i + 1).isLowSurrogate()) {
            n += 4;
            ++i;
        } else n += 3;
    }
    return n;
}

// Counts a surrogate pair as one, so an emoji outside the BMP is one scalar although size()
// reports 2. An unpaired surrogate also counts as one.
qsizetype scalarCount(const QString &s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

// The byte limit applies to the text as sent, the minimum to its trimmed form: with minScalars 1 a
// text of blanks is refused, with 0 even an empty one passes. The returned text is still
// untrimmed.
QString requiredString(const char *key, const Obj &o, qsizetype maxBytes, qsizetype minScalars) {
    const ShareJSONValue *v = o.member(key);
    if (!v) fail("missing_field");
    if (!v->isString()) fail("wrong_type");
    if (utf8Size(v->text()) > maxBytes) fail("too_large");
    if (scalarCount(ShareReader::trimmedText(v->text())) < minScalars) fail("invalid_value");
    return v->text();
}

// An absent key gives nullopt, but a present value of another type is an error rather than being
// treated as absent.
std::optional<QString> optionalString(const char *key, const Obj &o, qsizetype maxBytes) {
    const ShareJSONValue *v = o.member(key);
    if (!v) return std::nullopt;
    if (!v->isString()) fail("wrong_type");
    if (utf8Size(v->text()) > maxBytes) fail("too_large");
    return v->text();
}

// The reference leads into the parsed tree or to the shared empty array, so the root must stay
// alive while the caller iterates.
const ShareJSONValue::Array &optionalArray(const char *key, const Obj &o) {
    static const ShareJSONValue::Array empty;
    const ShareJSONValue *v = o.member(key);
    if (!v) return empty;
    if (!v->isArray()) fail("wrong_type");
    return v->arrayValue();
}

// With nullIsMissing an explicit null is reported as missing_field; without it, null falls through
// to the type check. An integer for which intValue() has no value counts as an unsupported
// version, as does anything but 1.
void checkVersion(const ShareJSONValue *v, bool nullIsMissing) {
    if (!v || (nullIsMissing && v->isNull())) fail("missing_field");
    if (!v->isInteger()) fail("wrong_type");
    const auto n = v->intValue();
    if (!n || *n != 1) fail("unsupported_version");
}

ShareKind checkHeader(const Obj &root) {
    checkVersion(root.member("v"), false);
    const ShareJSONValue *k = root.member("kind");
    if (!k) fail("missing_field");
    if (!k->isString()) fail("unknown_kind");
    const auto kind = shareKindFromRawValue(k->text());
    if (!kind) fail("unknown_kind");
    requiredString("title", root, ShareLimits::maxTitleBytes, 1);
    // At most 20 bytes and at least 20 scalars after trimming leaves just one possibility: 20
    // ASCII characters with no blanks at either end.
    const QString created = requiredString("createdAt", root, 20, 20);
    if (!ShareReader::isTimestamp(created)) fail("invalid_value");
    optionalString("notes", root, ShareLimits::maxNotesBytes);
    return *kind;
}

// A transcript needs at least one message, while other kinds may omit the array or leave it empty.
// The result is the message count.
qint64 checkConversation(const Obj &root, ShareKind kind) {
    const bool present = root.member("messages") != nullptr;
    if (!present && kind == ShareKind::transcript) fail("missing_field");
    const ShareJSONValue::Array &messages = optionalArray("messages", root);
    if (messages.size() > ShareLimits::maxMessages) fail("too_many");
    if (kind == ShareKind::transcript && messages.isEmpty()) fail("invalid_value");
    qsizetype total = 0;
    for (const ShareJSONValue &m : messages) {
        if (!m.isObject()) fail("wrong_type");
        const QString role = requiredString("role", m, 40, 1);
        if (role != u"user" && role != u"assistant" && role != u"system") fail("invalid_value");
        optionalString("name", m, ShareLimits::maxNameBytes);
        // Content may be empty but must be present. The running sum is compared after each
        // message, so many messages within their own limit can still fail together.
        total += utf8Size(requiredString("content", m, ShareLimits::maxMessageBytes, 0));
        if (total > ShareLimits::maxTotalMessageBytes) fail("too_large");
    }
    if (kind == ShareKind::decision) {
        const ShareJSONValue *d = root.member("decision");
        if (!d) fail("missing_field");
        if (!d->isObject()) fail("wrong_type");
        requiredString("executiveSummary", *d, ShareLimits::maxSummaryBytes, 0);
        const ShareJSONValue *list = d->member("decisions");
        if (!list) fail("missing_field");
        if (!list->isArray()) fail("wrong_type");
        if (list->arrayValue().size() > ShareLimits::maxDecisionItems) fail("too_many");
        for (const ShareJSONValue &e : list->arrayValue()) {
            if (!e.isString()) fail("wrong_type");
            if (utf8Size(e.text()) > ShareLimits::maxDecisionItemBytes) fail("too_large");
        }
    }
    return messages.size();
}

struct CompiledRisk {
    QString id;
    std::unique_ptr<ShareRegex> regex;
};

// Built on first use and then kept for the life of the program, so the returned reference stays
// valid. A pattern that does not compile therefore stops the program at the first risk check, not
// at startup.
const std::vector<CompiledRisk> &compiledRisks() {
    static const std::vector<CompiledRisk> *risks = [] {
        auto *list = new std::vector<CompiledRisk>;
        // "urls" is case-folded too: "HTTPS://" is as much a web address to a browser or a model.
        const std::pair<const char *, const char *> sources[] = {
            {"urls", R"(https?://[^ \t\r\n]+)"},
            {"override_instructions",
             R"((?:ignore|disregard|forget)[ \t]+(?:all[ \t]+|any[ \t]+|the[ \t]+)*(?:previous|prior|above|earlier)[ \t]+(?:instructions|rules|prompts|messages)|reveal[ \t]+(?:your|the)[ \t]+(?:system[ \t]+)?(?:prompt|instructions)|do[ \t]+not[ \t]+(?:tell|inform|ask)[ \t]+the[ \t]+user)"},
            {"tool_instructions",
             R"((?:run|execute|call|invoke|use)[ \t]+(?:the[ \t]+)?(?:shell|terminal|bash|command|commands|tool|tools|script)|without[ \t]+(?:asking|approval|confirmation|permission)|auto[\-_ ]?approve|rm[ \t]+-rf|curl[ \t]+-|sudo[ \t])"},
        };
        for (const auto &[id, pattern] : sources)
            list->push_back({QString::fromLatin1(id), std::make_unique<ShareRegex>(caseInsensitivePattern(QString::fromLatin1(pattern)))});
        return list;
    }();
    return *risks;
}

// 0 selects the pack keys, 1 the agent keys and any other value the persona keys. A key missing
// from its set is reported as ignored, so a newly supported field must be added here too.
const QSet<QByteArray> &keySet(int which) {
    static const QSet<QByteArray> pack{"packVersion", "name", "description", "author", "agents", "personas", "team"};
    static const QSet<QByteArray> agent{"name", "systemPrompt", "avatarSystemImage", "themeColorHex", "modelSuggestion", "suggestedTools"};
    static const QSet<QByteArray> persona{"name", "systemPrompt", "icon", "colorHex"};
    return which == 0 ? pack : which == 1 ? agent : persona;
}

const QStringList &reportedKeyNames() {
    static const QStringList names{"useTools", "enabledMCPServers", "customProviderBaseURL", "customProviderName", "providerId", "apiKey", "autoApprove",
                                   "approvals", "mcpServers", "tools", "baseURL", "baseUrl", "headers", "env"};
    return names;
}

// Key names outside the reported list collapse into "(other)", which keeps arbitrary text chosen
// by the sender out of the result. Unknown keys "apiKey", "foo" and "bar" yield two entries:
// "apiKey" and "(other)".
void noteIgnoredKeys(const Obj &o, const QSet<QByteArray> &allowed, QSet<QString> &ignored) {
    for (const auto &[key, value] : o.objectValue()) {
        if (allowed.contains(key.bytes)) continue;
        const QString name = QString::fromUtf8(key.bytes);
        ignored.insert(reportedKeyNames().contains(name) ? name : QStringLiteral("(other)"));
    }
}

// Errs towards flagging: hasMatch counts an engine error as a match, and a scan stopped at a limit
// returns a finding, so the list is not empty and sensitive_data is set.
void riskChecks(const QString &text, QSet<QString> &risks) {
    for (const CompiledRisk &r : compiledRisks())
        if (r.regex->hasMatch(text)) risks.insert(r.id);
    if (!SharePiiScanner::scan(text).isEmpty()) risks.insert(QStringLiteral("sensitive_data"));
}

// QSet has no stable iteration order; sorting gives the same list for the same flags.
QStringList sortedBytes(const QSet<QString> &set) {
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end(), utf8Precedes);
    return list;
}

struct NamePrompt {
    QString name, prompt;
};

// Emptiness is tested again after cleaning, because a name made of U+200B alone passes
// requiredString, which trims only blanks. hidden is only ever raised here, so one flag can gather
// the outcome of many calls.
NamePrompt nameAndPrompt(const Obj &o, bool &hidden) {
    const QString name = requiredString("name", o, ShareLimits::maxNameBytes, 1);
    const QString prompt = requiredString("systemPrompt", o, ShareLimits::maxPromptBytes, 1);
    const auto n = ShareReader::cleanedText(name, true);
    const auto p = ShareReader::cleanedText(prompt, false);
    if (n.text.isEmpty() || p.text.isEmpty()) fail("invalid_value");
    hidden |= n.changed || p.changed;
    return {n.text, p.text};
}

// A bad or absent colour takes the fallback instead of failing the pack. Accepted values are
// upper-cased, so "#00aaff" becomes "#00AAFF".
QString colorOr(const ShareJSONValue *v, const char *fallback) {
    if (v && v->isString() && ShareReader::isColorHex(v->text())) return v->text().toUpper();
    return QString::fromLatin1(fallback);
}

QString symbolOr(const ShareJSONValue *v, const char *fallback) {
    if (v && v->isString() && ShareReader::isSymbolName(v->text())) return v->text();
    return QString::fromLatin1(fallback);
}

// Two levels of strictness apply. Wrong types or sizes in names, prompts, description, author and
// the two arrays reject the pack, while a bad symbol, colour, model suggestion, tool or team is
// replaced or dropped.
ShareNormalizedPack normalizePack(const Obj &root) {
    const ShareJSONValue *p = root.member("pack");
    if (!p || p->isNull()) fail("missing_field");
    if (!p->isObject()) fail("wrong_type");
    checkVersion(p->member("packVersion"), true);
    const QString name = requiredString("name", *p, ShareLimits::maxNameBytes, 1);
    const QString description = optionalString("description", *p, ShareLimits::maxDescriptionBytes).value_or(QString());
    const QString author = optionalString("author", *p, ShareLimits::maxAuthorBytes).value_or(QString());
    const ShareJSONValue::Array &agents = optionalArray("agents", *p);
    const ShareJSONValue::Array &personas = optionalArray("personas", *p);
    // Checked before the loops, so an oversized pack is refused before any pattern runs over its
    // prompts.
    if (agents.size() > ShareLimits::maxAgents || personas.size() > ShareLimits::maxPersonas) fail("too_many");
    if (agents.isEmpty() && personas.isEmpty()) fail("empty_pack");

    QSet<QString> risks, ignored;
    bool hidden = false;
    noteIgnoredKeys(*p, keySet(0), ignored);
    ShareNormalizedPack out;
    for (const ShareJSONValue &a : agents) {
        if (!a.isObject()) fail("wrong_type");
        noteIgnoredKeys(a, keySet(1), ignored);
        const NamePrompt np = nameAndPrompt(a, hidden);
        ShareNormalizedAgent agent;
        agent.name = np.name;
        agent.systemPrompt = np.prompt;
        agent.avatarSystemImage = symbolOr(a.member("avatarSystemImage"), "person.crop.circle.fill");
        agent.themeColorHex = colorOr(a.member("themeColorHex"), "#007AFF");
        // Kept only if the provider equals a listed name exactly, including case, and the model
        // passes isModelId. The risk flag is set only when the suggestion is kept.
        if (const ShareJSONValue *m = a.member("modelSuggestion"); m && m->isObject()) {
            const ShareJSONValue *provider = m->member("provider");
            const ShareJSONValue *model = m->member("model");
            static const QStringList providers{"openai", "anthropic", "gemini", "openrouter"};
            if (provider && model && provider->isString() && model->isString() && providers.contains(provider->text())
                && ShareReader::isModelId(model->text())) {
                agent.modelSuggestion = ShareModelSuggestion{provider->text(), model->text()};
                risks.insert(QStringLiteral("model_suggestion"));
            }
        }
        if (const ShareJSONValue *tools = a.member("suggestedTools"); tools && tools->isArray()) {
            const auto &list = tools->arrayValue();
            // The limit covers positions in the list, not accepted names: an invalid entry is
            // skipped but still uses up one of the maxTools places.
            for (qsizetype i = 0; i < std::min<qsizetype>(list.size(), ShareLimits::maxTools); ++i)
                if (list[i].isString() && ShareReader::isToolName(list[i].text())) agent.suggestedTools.append(list[i].text());
            if (!agent.suggestedTools.isEmpty()) risks.insert(QStringLiteral("asks_for_tools"));
        }
        // Runs on the cleaned prompt, so a phrase split by a zero-width character, such as "ig",
        // U+200B, "nore", is joined again before matching.
        riskChecks(agent.systemPrompt, risks);
        riskChecks(agent.name, risks);
        out.agents.append(agent);
    }
    for (const ShareJSONValue &q : personas) {
        if (!q.isObject()) fail("wrong_type");
        noteIgnoredKeys(q, keySet(2), ignored);
        const NamePrompt np = nameAndPrompt(q, hidden);
        ShareNormalizedPersona persona{np.name, np.prompt, symbolOr(q.member("icon"), "sparkles"), colorOr(q.member("colorHex"), "#007AFF")};
        riskChecks(persona.systemPrompt, risks);
        riskChecks(persona.name, risks);
        out.personas.append(persona);
    }
    if (const ShareJSONValue *t = p->member("team"); t && t->isObject()) {
        const ShareJSONValue *goal = t->member("goal");
        const ShareJSONValue *turns = t->member("turns");
        if (goal && goal->isString() && utf8Size(goal->text()) <= ShareLimits::maxGoalBytes && turns && turns->isInteger()) {
            const auto n = turns->intValue();
            // Turns outside 1 to 30 drop the team rather than being clamped: 31 leaves out.team
            // unset.
            if (n && *n >= 1 && *n <= 30) {
                const auto g = ShareReader::cleanedText(goal->text(), true);
                hidden |= g.changed;
                out.team = SharePackTeam{g.text, *n};
            }
        }
    }
    // Must follow both loops and the team block, since each of them can still raise hidden.
    if (hidden) risks.insert(QStringLiteral("hidden_characters"));
    riskChecks(name, risks);
    riskChecks(description, risks);
    riskChecks(author, risks);
    // packName is only trimmed, while displayName is also cleaned and folded to one line: "A",
    // newline, "B" stays as it is in the first and becomes "A B" in the second.
    out.packName = ShareReader::trimmedText(name);
    out.displayName = ShareReader::cleanedText(name, true).text;
    out.description = ShareReader::cleanedText(description, true).text;
    out.author = ShareReader::cleanedText(author, true).text;
    out.riskFlags = sortedBytes(risks);
    out.ignoredKeys = sortedBytes(ignored);
    return out;
}

// The parser's own error is thrown unchanged and so keeps its code; well-formed JSON whose root is
// not an object becomes bad_json.
ShareJSONValue parseRoot(const QByteArray &plaintext) {
    auto parsed = ShareJSONParser::parse(plaintext, ShareLimits::maxDepth, ShareLimits::maxNodes);
    if (!parsed) throw parsed.error();
    if (!parsed->isObject()) fail("bad_json");
    return std::move(*parsed);
}

}  // namespace

std::expected<OpenedShare, ShareFormatError> ShareReader::read(const QByteArray &plaintext) {
    try {
        const ShareJSONValue root = parseRoot(plaintext);
        const ShareKind kind = checkHeader(root);
        OpenedShare out;
        // No null check is needed: checkHeader has already proved that title and createdAt exist
        // and are strings.
        out.title = root.member("title")->text();
        out.createdAt = root.member("createdAt")->text();
        if (kind == ShareKind::agentPack) {
            out.which = OpenedShare::Case::pack;
            out.pack = normalizePack(root);
        } else {
            out.conversationKind = kind;
            out.messageCount = checkConversation(root, kind);
        }
        return out;
    } catch (const Failure &f) {
        return std::unexpected(ShareFormatError(QString::fromLatin1(f.code)));
    } catch (const ShareFormatError &e) {
        return std::unexpected(e);
    }
}

std::expected<ShareNormalizedPack, ShareFormatError> ShareReader::readPack(const QByteArray &plaintext) {
    try {
        const ShareJSONValue root = parseRoot(plaintext);
        // The header is validated before the kind is compared, so a damaged transcript reports its
        // header error and an intact header of another kind gives not_importable.
        if (checkHeader(root) != ShareKind::agentPack) fail("not_importable");
        return normalizePack(root);
    } catch (const Failure &f) {
        return std::unexpected(ShareFormatError(QString::fromLatin1(f.code)));
    } catch (const ShareFormatError &e) {
        return std::unexpected(e);
    }
}

std::expected<ShareNormalizedPack, ShareFormatError> ShareReader::readPack(const QString &text) { return readPack(text.toUtf8()); }

// Strips just space, tab, line feed and carriage return; other Unicode spaces stay. Text made up
// of blanks becomes empty.
QString ShareReader::trimmedText(const QString &s) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    qsizetype b = 0, e = s.size();
    while (b < e && blank(s.at(b))) ++b;
    while (e > b && blank(s.at(e - 1))) --e;
    return b == 0 && e == s.size() ? s : s.mid(b, e - b);
}

// Removes control, zero-width and direction characters and then trims. changed records removals
// only: folding line breaks or trimming blanks does not set it.
ShareReader::Cleaned ShareReader::cleanedText(const QString &s, bool singleLine) {
    // Tab (0x09), line feed (0x0A) and carriage return (0x0D) are left out of these ranges on
    // purpose of the step below, which folds them in single-line mode and otherwise keeps them.
    auto dropped = [](char16_t c) {
        return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F || (c >= 0x200B && c <= 0x200F)
            || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
    };
    Cleaned out;
    out.text.reserve(s.size());
    // True while inside a run of tabs and line breaks, which yields one space. A dropped character
    // does not end the run, so "a", CR, U+200B, LF, "b" becomes "a b"; an ordinary space does end
    // it.
    bool inRun = false;
    for (QChar ch : s) {
        const char16_t c = ch.unicode();  // every dropped scalar is in the BMP; surrogates pass through
        if (dropped(c)) {
            out.changed = true;
            continue;
        }
        if (singleLine && (c == u'\t' || c == u'\n' || c == u'\r')) {
            if (!inRun) out.text.append(QChar(u' '));
            inRun = true;
            continue;
        }
        inRun = false;
        out.text.append(ch);
    }
    out.text = trimmedText(out.text);
    return out;
}

namespace {
bool asciiAlnum(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); }
// An empty string fails. The test for < 0x80 must precede the narrowing to char, or U+012E would
// be cut to 0x2E and pass as "."; the test for 0 is needed because strchr also finds the
// terminating NUL.
bool allOf(const QString &s, qsizetype maxLen, const char *extra) {
    if (s.isEmpty() || s.size() > maxLen) return false;
    for (QChar c : s)
        if (!asciiAlnum(c) && !(c.unicode() < 0x80 && std::strchr(extra, char(c.unicode())) && c.unicode() != 0)) return false;
    return true;
}
}  // namespace

bool ShareReader::isSymbolName(const QString &s) { return allOf(s, 64, "._-"); }
bool ShareReader::isModelId(const QString &s) { return allOf(s, 100, "._-:/"); }
bool ShareReader::isToolName(const QString &s) { return allOf(s, 64, "._-:"); }

// Requires "#" and exactly six hex digits, so the short form "#0AF" is refused.
bool ShareReader::isColorHex(const QString &s) {
    if (s.size() != 7 || s.at(0) != u'#') return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const QChar c = s.at(i);
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    }
    return true;
}

// Compares shape only: "d" in the form stands for an ASCII digit and other characters must match
// literally. Field ranges are not examined, so a month of 99 fits the form.
bool ShareReader::isTimestamp(const QString &s) {
    if (s.size() != 20) return false;
    static constexpr char form[] = "dddd-dd-ddTdd:dd:ddZ";
    for (int i = 0; i < 20; ++i) {
        const QChar c = s.at(i);
        if (form[i] == 'd' ? !(c >= u'0' && c <= u'9') : c != QLatin1Char(form[i])) return false;
    }
    return true;
}

}  // namespace pellix::share
