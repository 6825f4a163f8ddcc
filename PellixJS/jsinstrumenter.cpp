#include "PellixJS/jsinstrumenter.h"

#include "PellixJS/jsengine.h"
#include "PellixJS/jsutf.h"

#include <array>
#include <unordered_set>

namespace pellix::js {

namespace {

using Kind = JSInstrumenter::Kind;
using Token = JSInstrumenter::Token;

const std::unordered_set<std::u16string_view> &regexKeywords() {
    static const std::unordered_set<std::u16string_view> words{
        u"return", u"typeof", u"instanceof", u"in", u"of", u"new", u"delete",
        u"void", u"throw", u"case", u"do", u"else", u"yield", u"await"};
    return words;
}

const std::unordered_set<std::u16string_view> &continuationKeywords() {
    static const std::unordered_set<std::u16string_view> words{u"in", u"instanceof", u"of"};
    return words;
}

constexpr std::array<std::u16string_view, 11> kLongPunct{
    u">>>=", u"===", u"!==", u"**=", u"<<=", u">>=", u">>>", u"...", u"&&=", u"||=", u"?\?="};
constexpr std::array<std::u16string_view, 22> kTwoPunct{
    u"=>", u"==", u"!=", u"<=", u">=", u"&&", u"||", u"??", u"?.", u"++", u"--",
    u"+=", u"-=", u"*=", u"/=", u"%=", u"&=", u"|=", u"^=", u"<<", u">>", u"**"};

constexpr std::u16string_view kTick = u"__pellix_t();";

bool isLineTerminator(char16_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }
bool isBlank(char16_t c) {
    return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x20 || c == 0xA0 || c == 0xFEFF;
}
bool isAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isWordStart(char16_t c) { return isAsciiLetter(c) || c == '$' || c == '_' || c > 127; }
bool isWordPart(char16_t c) { return isWordStart(c) || isDigit(c); }

bool isPunct(const Token &t, std::u16string_view p) { return t.kind == Kind::punct && t.text == p; }
bool isWord(const Token &t, std::u16string_view w) { return t.kind == Kind::word && t.text == w; }
bool isTemplate(const Token &t) { return t.kind == Kind::templateHead || t.kind == Kind::templatePart; }

struct TemplateStop {
    std::size_t end;
    bool opensSubstitution;
};

TemplateStop scanTemplate(std::size_t from, std::u16string_view src) {
    std::size_t p = from;
    while (p < src.size()) {
        const char16_t c = src[p];
        if (c == '$' && p + 1 < src.size() && src[p + 1] == '{') return {p + 2, true};
        if (c == '\\') {
            p += 2;
            continue;
        }
        if (c == '`') return {p + 1, false};
        ++p;
    }
    throw JSInstrumenter::Failure("unterminated template literal");
}

}  // namespace

bool JSInstrumenter::regexAllowed(const Token *last) {
    if (!last) return true;
    switch (last->kind) {
    case Kind::word: return regexKeywords().contains(last->text);
    case Kind::punct:
        return !(last->text == u")" || last->text == u"]" || last->text == u"++" || last->text == u"--");
    case Kind::number:
    case Kind::string:
    case Kind::regex: return false;
    case Kind::templateHead: return true;
    case Kind::templatePart: return last->opensTemplateExpr;
    }
    return false;
}

std::vector<Token> JSInstrumenter::tokenize(std::u16string_view src) {
    std::vector<Token> tokens;
    tokens.reserve(src.size() / 4 + 4);
    std::vector<std::int64_t> templateStack;
    std::int64_t braceDepth = 0;
    std::size_t pos = 0;
    const std::size_t n = src.size();

    for (;;) {
        bool newline = false;
        while (pos < n) {
            const char16_t c = src[pos];
            if (isBlank(c)) {
                ++pos;
            } else if (isLineTerminator(c)) {
                newline = true;
                ++pos;
            } else if (c == '/' && pos + 1 < n && src[pos + 1] == '/') {
                pos += 2;
                while (pos < n && !isLineTerminator(src[pos])) ++pos;
            } else if (c == '/' && pos + 1 < n && src[pos + 1] == '*') {
                const auto close = src.find(u"*/", pos + 2);
                if (close == std::u16string_view::npos) throw Failure("unterminated comment");
                for (std::size_t k = pos + 2; k < close; ++k) {
                    if (isLineTerminator(src[k])) {
                        newline = true;
                        break;
                    }
                }
                pos = close + 2;
            } else {
                break;
            }
        }
        if (pos >= n) {
            if (!templateStack.empty()) throw Failure("unterminated template expression");
            return tokens;
        }

        Token tok{Kind::punct, static_cast<std::int64_t>(pos), 0, {}, newline};
        const char16_t c = src[pos];
        if (isWordStart(c)) {
            std::size_t e = pos + 1;
            while (e < n && isWordPart(src[e])) ++e;
            tok.kind = Kind::word;
            tok.text.assign(src.substr(pos, e - pos));
            pos = e;
        } else if (c == '"' || c == '\'') {
            std::size_t p = pos + 1;
            for (;;) {
                if (p >= n || isLineTerminator(src[p])) throw Failure("unterminated string");
                if (src[p] == '\\') {
                    p += 2;
                    continue;
                }
                if (src[p] == c) {
                    ++p;
                    break;
                }
                ++p;
            }
            tok.kind = Kind::string;
            pos = p;
        } else if (isDigit(c) || (c == '.' && pos + 1 < n && isDigit(src[pos + 1]))) {
            const bool hex = pos + 1 < n && (src[pos + 1] == 'x' || src[pos + 1] == 'X');
            std::size_t e = pos + 1;
            while (e < n) {
                const char16_t d = src[e];
                if (isWordPart(d) || d == '.') {
                    ++e;
                } else if ((d == '+' || d == '-') && !hex && (src[e - 1] == 'e' || src[e - 1] == 'E')) {
                    ++e;
                } else {
                    break;
                }
            }
            tok.kind = Kind::number;
            pos = e;
        } else if (c == '/' && regexAllowed(tokens.empty() ? nullptr : &tokens.back())) {
            std::size_t p = pos + 1;
            bool inClass = false;
            for (;;) {
                if (p >= n || isLineTerminator(src[p])) throw Failure("unterminated regular expression");
                const char16_t d = src[p];
                if (d == '\\') {
                    p += 2;
                    continue;
                }
                if (d == '[') inClass = true;
                else if (d == ']') inClass = false;
                else if (d == '/' && !inClass) {
                    ++p;
                    break;
                }
                ++p;
            }
            while (p < n && (isAsciiLetter(src[p]) || src[p] == '$' || src[p] == '_' || src[p] > 127)) ++p;
            tok.kind = Kind::regex;
            pos = p;
        } else if (c == '`') {
            const auto stop = scanTemplate(pos + 1, src);
            if (stop.opensSubstitution) {
                templateStack.push_back(braceDepth);
                tok.kind = Kind::templateHead;
                tok.opensTemplateExpr = true;
            } else {
                tok.kind = Kind::string;
            }
            pos = stop.end;
        } else if (c == '}' && !templateStack.empty() && templateStack.back() == braceDepth) {
            templateStack.pop_back();
            const auto stop = scanTemplate(pos + 1, src);
            if (stop.opensSubstitution) {
                templateStack.push_back(braceDepth);
                tok.opensTemplateExpr = true;
            }
            tok.kind = Kind::templatePart;
            tok.closesTemplateExpr = true;
            pos = stop.end;
        } else {
            std::size_t len = 1;
            const auto rest = src.substr(pos);
            bool found = false;
            for (auto p : kLongPunct) {
                if (rest.starts_with(p)) {
                    len = p.size();
                    found = true;
                    break;
                }
            }
            if (!found) {
                for (auto p : kTwoPunct) {
                    if (rest.starts_with(p)) {
                        len = 2;
                        break;
                    }
                }
            }
            tok.kind = Kind::punct;
            tok.text.assign(src.substr(pos, len));
            if (len == 1 && c == '{') ++braceDepth;
            if (len == 1 && c == '}') --braceDepth;
            pos += len;
        }
        tok.end = static_cast<std::int64_t>(pos);
        tokens.push_back(std::move(tok));
    }
}

std::u16string_view JSInstrumenter::parenOwner(std::size_t i, const std::vector<Token> &tokens) {
    if (i >= 1 && tokens[i - 1].kind == Kind::word) {
        static constexpr std::array<std::u16string_view, 7> owners{
            u"if", u"for", u"while", u"switch", u"catch", u"with", u"function"};
        for (auto o : owners) {
            if (tokens[i - 1].text == o) return o;
        }
    }
    if (i >= 2 && isWord(tokens[i - 2], u"for") && isWord(tokens[i - 1], u"await")) return u"for";
    return u"call";
}

bool JSInstrumenter::forHeadSemicolons(std::size_t i, const std::vector<Token> &tokens,
                                       std::vector<std::size_t> &semicolons) {
    semicolons.clear();
    std::int64_t depth = 0;
    for (std::size_t j = i; j < tokens.size(); ++j) {
        const Token &t = tokens[j];
        if (t.kind == Kind::punct) {
            if (t.text == u"(" || t.text == u"[" || t.text == u"{") {
                ++depth;
            } else if (t.text == u")" || t.text == u"]" || t.text == u"}") {
                if (--depth == 0) return true;
            } else if (t.text == u";" && depth == 1) {
                semicolons.push_back(j);
            }
        } else if (isTemplate(t)) {
            if (t.closesTemplateExpr) --depth;
            if (t.opensTemplateExpr) ++depth;
        }
    }
    return false;
}

std::size_t JSInstrumenter::expressionEnd(std::size_t s, const std::vector<Token> &tokens) {
    std::int64_t depth = 0;
    std::int64_t ternary = 0;
    for (std::size_t j = s; j < tokens.size(); ++j) {
        const Token &t = tokens[j];
        if (j > s && depth == 0 && t.newlineBefore) {
            const Token &p = tokens[j - 1];
            const bool continues =
                (p.kind == Kind::word && regexKeywords().contains(p.text)) ||
                (p.kind == Kind::punct && !(p.text == u")" || p.text == u"]" || p.text == u"}" ||
                                            p.text == u"++" || p.text == u"--")) ||
                p.kind == Kind::templateHead || (p.kind == Kind::templatePart && p.opensTemplateExpr);
            if (!continues) {
                const bool carriesOn = (t.kind == Kind::word && continuationKeywords().contains(t.text)) ||
                                       (t.kind == Kind::punct && t.text != u"{") || t.kind == Kind::regex ||
                                       isTemplate(t);
                if (!carriesOn) return j;
            }
        }
        if (isTemplate(t)) {
            if (t.closesTemplateExpr) {
                if (depth == 0) return j;
                --depth;
            }
            if (t.opensTemplateExpr) ++depth;
        }
        if (t.kind == Kind::punct) {
            const auto &x = t.text;
            if (x == u"(" || x == u"[" || x == u"{") {
                ++depth;
            } else if (x == u")" || x == u"]" || x == u"}") {
                if (depth == 0) return j;
                --depth;
            } else if (x == u"," || x == u";") {
                if (depth == 0) return j;
            } else if (x == u"?") {
                if (depth == 0) ++ternary;
            } else if (x == u":") {
                if (depth == 0) {
                    if (ternary == 0) return j;
                    --ternary;
                }
            }
        }
    }
    return tokens.size();
}

void JSInstrumenter::planInsertions(const std::vector<Token> &tokens, Insertions &before, Insertions &after) {
    std::vector<std::u16string_view> parens;
    std::u16string_view lastClosedOwner;
    bool classArmed = false;
    std::size_t classDepth = 0;
    std::vector<std::size_t> semis;

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (t.kind == Kind::punct) {
            if (t.text == u"(") {
                const auto owner = parenOwner(i, tokens);
                parens.push_back(owner);
                if (owner == u"while") {
                    after[i] += u"__pellix_t(), ";
                } else if (owner == u"for" && forHeadSemicolons(i, tokens, semis) && semis.size() == 2) {
                    if (semis[1] == semis[0] + 1) {
                        after[semis[0]] += u" __pellix_t(), true";
                    } else {
                        before[semis[0] + 1] += u"__pellix_t(), ";
                    }
                }
            } else if (t.text == u")") {
                if (parens.empty()) {
                    lastClosedOwner = {};
                } else {
                    lastClosedOwner = parens.back();
                    parens.pop_back();
                }
            } else if (t.text == u"{") {
                if (classArmed && parens.size() == classDepth) {
                    classArmed = false;
                } else if (i > 0) {
                    const Token &p = tokens[i - 1];
                    const bool body = (isPunct(p, u")") && lastClosedOwner != u"switch") || isPunct(p, u"=>") ||
                                      isWord(p, u"else") || isWord(p, u"do") || isWord(p, u"try") ||
                                      isWord(p, u"finally") || isWord(p, u"catch");
                    if (body) after[i] += kTick;
                }
            } else if (t.text == u"=>") {
                if (i + 1 < tokens.size() && !isPunct(tokens[i + 1], u"{")) {
                    const std::size_t e = expressionEnd(i + 1, tokens);
                    if (e > i + 1) {
                        before[i + 1] += u"(__pellix_t(), ";
                        after[e - 1] += u")";
                    }
                }
            }
        } else if (isWord(t, u"class") && (i == 0 || !isPunct(tokens[i - 1], u"."))) {
            classArmed = true;
            classDepth = parens.size();
        }
    }
}

std::u16string JSInstrumenter::instrument(std::u16string_view src) {
    const auto tokens = tokenize(src);
    Insertions before, after;
    planInsertions(tokens, before, after);

    std::u16string out;
    out.reserve(src.size() + 8 * tokens.size());
    std::size_t copied = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto &t = tokens[k];
        out.append(src.substr(copied, t.start - copied));
        if (auto it = before.find(k); it != before.end()) out += it->second;
        out.append(src.substr(t.start, t.end - t.start));
        if (auto it = after.find(k); it != after.end()) out += it->second;
        copied = t.end;
    }
    out.append(src.substr(copied));
    return out;
}

std::string JSInstrumenter::instrument(std::string_view utf8Source) {
    return utf16ToUtf8(instrument(std::u16string_view(utf8ToUtf16(utf8Source))));
}

std::expected<std::u16string, JSSafeInstrumentation::Refusal> JSSafeInstrumentation::prepare(
    std::u16string_view source) {
    JSEngineContext checker;
    if (auto error = checker.syntaxError(source)) return std::unexpected(Refusal{*error});
    std::u16string rewritten;
    try {
        rewritten = JSInstrumenter::instrument(source);
    } catch (const JSInstrumenter::Failure &f) {
        return std::unexpected(Refusal{"The script was not run: it could not be prepared for safe execution (" +
                                       f.description() + ")."});
    }
    if (checker.syntaxError(rewritten)) {
        return std::unexpected(Refusal{"The script was not run: it uses syntax that cannot be limited safely on "
                                       "this device. Rewrite it with plain loops and functions."});
    }
    return rewritten;
}

}  // namespace pellix::js
