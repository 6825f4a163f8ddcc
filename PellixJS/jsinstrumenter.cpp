/*
 * Rewrites JavaScript source so that loops and function bodies call __pellix_t() as they run.
 * There is no syntax tree: one pass cuts the text into tokens and keeps a stack of open contexts,
 * from which it marks what a brace or parenthesis belongs to. Those marks drive a plan of
 * insertions keyed by token index, and the source is then copied out with the insertions spliced
 * in. Cutting and marking must alternate token by token, because whether "/" divides or starts a
 * regular expression depends on the tokens before it. Input that cannot be followed raises a
 * Failure, which the last function turns into a refusal; it also has the engine check the syntax
 * before and after the rewrite.
 */
#include "PellixJS/jsinstrumenter.h"

#include "PellixJS/jsengine.h"
#include "PellixJS/jsutf.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

namespace pellix::js {

namespace {

using Kind = JSInstrumenter::Kind;
using Token = JSInstrumenter::Token;
using Brace = JSInstrumenter::Brace;
using Failure = JSInstrumenter::Failure;

// Reserved words after which an expression (so a regular expression) may begin.
const std::unordered_set<std::u16string_view> &operatorKeywords() {
    // The set holds views of string literals, which live as long as the program, so no text is
    // copied.
    static const std::unordered_set<std::u16string_view> words{
        u"return", u"typeof", u"instanceof", u"in", u"new", u"delete", u"void", u"throw", u"case", u"extends"};
    return words;
}

// Statements that end where they stand: what follows on the next line starts a new statement.
const std::unordered_set<std::u16string_view> &jumpKeywords() {
    static const std::unordered_set<std::u16string_view> words{u"return", u"break", u"continue", u"throw",
                                                               u"debugger"};
    return words;
}

// Words whose parentheses are followed by a body. Context::owner also borrows its views from this
// set, because token text moves when the token vector grows.
const std::unordered_set<std::u16string_view> &statementOwners() {
    static const std::unordered_set<std::u16string_view> words{u"if", u"for", u"while", u"switch", u"catch",
                                                               u"with"};
    return words;
}

// Tried before the two-character list, so that ">>>" is not cut into ">>" and ">". Within the list
// ">>>=" has to stand ahead of ">>>" for the same reason. The backslash in the last entry keeps it
// from being read as a trigraph.
constexpr std::array<std::u16string_view, 11> kLongPunct{
    u">>>=", u"===", u"!==", u"**=", u"<<=", u">>=", u">>>", u"...", u"&&=", u"||=", u"?\?="};
constexpr std::array<std::u16string_view, 22> kTwoPunct{
    u"=>", u"==", u"!=", u"<=", u">=", u"&&", u"||", u"??", u"?.", u"++", u"--",
    u"+=", u"-=", u"*=", u"/=", u"%=", u"&=", u"|=", u"^=", u"<<", u">>", u"**"};

// The statement form, for places right after an opening brace or a directive. Loop heads and
// concise arrow bodies take the call as the left side of a comma expression instead.
constexpr std::u16string_view kTick = u"__pellix_t();";
// Put before a loop body that is a single statement: it ticks, then runs the statement, and
// takes any "else" after the body out of play, so an enclosing if keeps its own.
constexpr std::u16string_view kBodyTick = u"if (__pellix_t(), 0); else ";

// The four line terminators of ECMAScript. String literals may contain the last two, so lex()
// tests for just 0x0A and 0x0D there.
bool isLineTerminator(char16_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }
// Line terminators are left out on purpose: skipBlanks() has to notice them, since a line break
// can end a statement.
bool isBlank(char16_t c) {
    return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x20 || c == 0xA0 || c == 0xFEFF || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}
bool isAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
// "\\" starts an escape inside a name; "#" a private name.
bool isWordStart(char16_t c) {
    // Other code units above 127 count as name characters, surrogate halves included, so a name
    // outside the basic plane stays one word. Whether it is a legal name is left to the engine.
    return isAsciiLetter(c) || c == '$' || c == '_' || c == '\\' || c == '#' ||
           (c > 127 && !isBlank(c) && !isLineTerminator(c));
}
bool isWordPart(char16_t c) { return (isWordStart(c) && c != '#') || isDigit(c); }

bool isPunct(const Token &t, std::u16string_view p) { return t.kind == Kind::punct && t.text == p; }
bool isTemplate(const Token &t) { return t.kind == Kind::templateHead || t.kind == Kind::templatePart; }

// The end is the offset just past the closing backtick or past the "${".
struct TemplateStop {
    std::size_t end;
    bool opensSubstitution;
};

// Starts just past the opening backtick or past the "}" of a substitution. In `a${b}` the first
// call starts at 1 and returns {4, true}; the second starts at 6 and returns {7, false}. An escape
// skips two units, so an escaped backtick or "$" stops nothing.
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
    throw Failure("unterminated template literal");
}

// Whether a token on a new line goes on with the expression before it, when that expression
// could end there. "++" and "--" after a line break belong to the next statement; "!" and "~"
// only ever start one.
bool continuesAfterNewline(const Token &t) {
    // A "{" is excluded because after a finished expression a brace on a new line opens a block.
    // "(" and "[" do go on with the expression, as JavaScript inserts no semicolon before them.
    return (t.kind == Kind::word && (t.text == u"in" || t.text == u"instanceof")) ||
           (t.kind == Kind::punct && t.text != u"{" && t.text != u"++" && t.text != u"--" && t.text != u"!" &&
            t.text != u"~") ||
           isTemplate(t);
}

// Whether an expression may end after this token: a statement may follow the "}" of an arrow
// function's body, but that "}" ends the expression all the same.
bool mayEndExpression(const Token &t) { return !t.beforeExpression || (t.kind == Kind::punct && t.text == u"}"); }

// One level of the syntactic context.
enum class Frame { top, block, functionBody, switchBody, object, classBody, paren, bracket, templateSub, concise };

// An entry of the tokenizer's stack, pushed for an opening bracket, a template substitution or a
// concise arrow body. Which of the later fields mean anything depends on the kind.
struct Context {
    Frame kind;
    std::size_t open = 0;  // token index of the opener
    int ternary = 0;       // "?" waiting for their ":"
    // Function bodies and concise arrow bodies: whether await and yield are operators there.
    bool async = false;
    bool generator = false;
    // Function and class bodies: whether a statement may start after the closing brace.
    bool endsStatement = true;
    // Parentheses.
    std::u16string_view owner;
    bool asyncArrow = false;  // "async (" : an async arrow if "=>" follows
    // Carried from the "function" keyword through the parameters to the body's brace, where it
    // decides whether a "/" after the "}" divides.
    bool functionIsExpression = false;
};

// Good for a single run(), which moves the tokens out. The source is held as a view and must
// outlive the object. The frame pushed here stays at the bottom of the stack, so top() has
// something to return.
class Tokenizer {
public:
    explicit Tokenizer(std::u16string_view src) : m_src(src) { m_frames.push_back({Frame::top}); }

    std::vector<Token> run();

private:
    void skipBlanks(bool &newline);
    Token lex(bool newline);
    void update(Token &tok);
    void updateWord(Token &tok, std::size_t i);
    void updatePunct(Token &tok, std::size_t i);
    void openBrace(Token &tok, std::size_t i);
    void closeBrace();
    // A concise arrow body has no closing token of its own, so whatever ends the surrounding
    // context pops it first. The loop deals with nesting such as a => b => c, where two bodies end
    // at once.
    void closeConcise() {
        while (m_frames.back().kind == Frame::concise) m_frames.pop_back();
    }
    // Popping the concise bodies here is a lasting change made from within lex(), but a "}" ends
    // them whichever bracket it closes.
    bool closesSubstitution() {
        closeConcise();
        return top().kind == Frame::templateSub;
    }
    Context &top() { return m_frames.back(); }
    const Context &top() const { return m_frames.back(); }
    bool inMembers() const {
        const Frame f = m_frames.back().kind;
        return f == Frame::object || f == Frame::classBody;
    }
    // A name after a dot is a plain property, so the "return" in x.return is no keyword.
    bool isProperty(std::size_t i) const {
        return i > 0 && (isPunct(m_tokens[i - 1], u".") || isPunct(m_tokens[i - 1], u"?."));
    }
    // Comparing the text is not enough: x.for and a member called "for" have the same text, but no
    // mark in m_keyword.
    bool isKeyword(std::size_t i, std::u16string_view w) const {
        return m_tokens[i].kind == Kind::word && m_tokens[i].text == w && m_keyword[i];
    }
    std::size_t memberStart(std::size_t key) const;
    bool atMemberKey(std::size_t key) const;
    std::pair<bool, bool> innermostFunction() const;

    std::u16string_view m_src;
    std::size_t m_pos = 0;
    std::vector<Token> m_tokens;
    std::vector<bool> m_keyword;  // per token: a word read as a keyword
    std::vector<Context> m_frames;
    // Decides in lex() whether "/" starts a regular expression, and in openBrace(), together with
    // m_stmtStart, whether "{" starts an object literal.
    bool m_exprAllowed = true;  // an expression may start here
    bool m_stmtStart = true;    // a statement may start here
    // The value of m_stmtStart before the previous token. For "async function" it tells whether a
    // statement could start at "async".
    bool m_stmtStartBeforeLast = true;

    struct PendingFunction {
        // The stack height at the keyword; the parameters' "(" must be met at the same height.
        std::size_t depth;
        bool isExpression;
        bool async;
        bool generator;
    };
    std::optional<PendingFunction> m_function;  // "function" seen, parameters not yet
    struct PendingClass {
        std::size_t depth;
        bool isExpression;
    };
    // A stack, because the extends clause may hold another class: in class A extends (class {}) {}
    // the inner one waits at a greater depth and is matched to its body first.
    std::vector<PendingClass> m_classes;  // "class" seen, body not yet
    std::optional<Context> m_lastParen;   // the parentheses that closed last
    // Lets memberStart() jump from the "]" of a computed key to its "[".
    std::size_t m_lastBracketOpen = 0;
    std::optional<bool> m_arrowAsync;      // "=>" just read: whether the arrow is async
};

// Moves m_pos to the next token or the end of the source. The flag is set when a line break was
// crossed and is not cleared here, so the caller passes in false.
void Tokenizer::skipBlanks(bool &newline) {
    const std::size_t n = m_src.size();
    auto lineComment = [&] {
        while (m_pos < n && !isLineTerminator(m_src[m_pos])) ++m_pos;
    };
    if (m_pos == 0 && m_src.starts_with(u"#!")) lineComment();
    while (m_pos < n) {
        const char16_t c = m_src[m_pos];
        const auto rest = m_src.substr(m_pos);
        if (isBlank(c)) {
            ++m_pos;
        } else if (isLineTerminator(c)) {
            newline = true;
            ++m_pos;
        } else if (rest.starts_with(u"//") || rest.starts_with(u"<!--") ||
                   ((newline || m_tokens.empty()) && rest.starts_with(u"-->"))) {
            // The last two are the old HTML comment forms scripts still accept.
            lineComment();
        } else if (rest.starts_with(u"/*")) {
            const auto close = m_src.find(u"*/", m_pos + 2);
            if (close == std::u16string_view::npos) throw Failure("unterminated comment");
            for (std::size_t k = m_pos + 2; k < close; ++k) {
                if (isLineTerminator(m_src[k])) {
                    newline = true;
                    break;
                }
            }
            m_pos = close + 2;
        } else {
            break;
        }
    }
}

// Reads the token at m_pos, which must not be blank or past the end, and moves m_pos behind it.
// Text is stored for words and punctuation; for the other kinds it stays empty and the offsets
// have to serve.
Token Tokenizer::lex(bool newline) {
    const std::size_t n = m_src.size();
    const std::size_t pos = m_pos;
    Token tok{Kind::punct, static_cast<std::int64_t>(pos), 0, {}, newline};
    const char16_t c = m_src[pos];
    if (isWordStart(c)) {
        std::size_t e = pos + 1;
        // Steps back onto the backslash, so the loop below reads the whole escape.
        if (c == '\\') --e;
        while (e < n && isWordPart(m_src[e])) {
            if (m_src[e] != '\\') {
                ++e;
            } else if (e + 2 < n && m_src[e + 2] == '{') {
                const auto close = m_src.find(u'}', e);
                e = close == std::u16string_view::npos ? n : close + 1;
            } else {
                // Skips the backslash and the "u". The four hex digits that follow are word
                // characters themselves and need no special care.
                e += 2;
            }
        }
        // An escape cut off by the end of the source can push e past it.
        e = std::min(e, n);
        tok.kind = Kind::word;
        tok.text.assign(m_src.substr(pos, e - pos));
        m_pos = e;
    } else if (c == '"' || c == '\'') {
        std::size_t p = pos + 1;
        for (;;) {
            // The bounds test also catches an escape at the very end, whose jump lands beyond the
            // source.
            if (p >= n || m_src[p] == 0x0A || m_src[p] == 0x0D) throw Failure("unterminated string");
            if (m_src[p] == '\\') {
                // A line continuation may be CR LF.
                p += (p + 2 < n && m_src[p + 1] == 0x0D && m_src[p + 2] == 0x0A) ? 3 : 2;
                continue;
            }
            if (m_src[p] == c) {
                ++p;
                break;
            }
            ++p;
        }
        tok.kind = Kind::string;
        m_pos = p;
    } else if (isDigit(c) || (c == '.' && pos + 1 < n && isDigit(m_src[pos + 1]))) {
        // The literal's own shape, so "1n.x" and "1.5.x" leave the last "." to the member access.
        std::size_t e = pos;
        auto digits = [&] {
            while (e < n && (isDigit(m_src[e]) || m_src[e] == '_')) ++e;
        };
        auto nameParts = [&] {
            while (e < n && isWordPart(m_src[e]) && m_src[e] != '\\') ++e;
        };
        const char16_t radix = pos + 1 < n ? m_src[pos + 1] : 0;
        if (c == '0' && (radix == 'x' || radix == 'X' || radix == 'b' || radix == 'B' || radix == 'o' || radix == 'O')) {
            e = pos + 2;
        } else {
            digits();
            if (e < n && m_src[e] == '.') {
                // One point at most is taken, so 1..toString gives "1." and then a "." for the
                // member access.
                ++e;
                digits();
            }
            // The sign belongs to the number in 1e-5. A radix literal skips this branch, so 0xe-5
            // remains a subtraction of three tokens.
            if (e < n && (m_src[e] == 'e' || m_src[e] == 'E')) {
                ++e;
                if (e < n && (m_src[e] == '+' || m_src[e] == '-')) ++e;
            }
        }
        nameParts();  // the digits of a radix or an exponent, a BigInt's "n", or what the engine refuses
        tok.kind = Kind::number;
        m_pos = e;
    } else if (c == '/' && m_exprAllowed) {
        std::size_t p = pos + 1;
        // Inside square brackets a "/" needs no escape, so /[/]/ ends at its third slash.
        bool inClass = false;
        for (;;) {
            if (p >= n || isLineTerminator(m_src[p])) throw Failure("unterminated regular expression");
            const char16_t d = m_src[p];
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
        while (p < n && isWordStart(m_src[p]) && m_src[p] != '\\' && m_src[p] != '#') ++p;  // the flags
        tok.kind = Kind::regex;
        m_pos = p;
    } else if (c == '`') {
        const auto stop = scanTemplate(pos + 1, m_src);
        // A template without substitutions becomes a plain string token. tickAfterDirectives() has
        // to look at the source character to tell the two apart.
        tok.kind = stop.opensSubstitution ? Kind::templateHead : Kind::string;
        tok.opensTemplateExpr = stop.opensSubstitution;
        m_pos = stop.end;
    } else if (c == '}' && closesSubstitution()) {
        // The "}", the text after it and the next "${" or closing backtick form one token.
        // `a${b}c${d}e` thus gives a head, b, a part, d and a last part.
        const auto stop = scanTemplate(pos + 1, m_src);
        tok.kind = Kind::templatePart;
        tok.closesTemplateExpr = true;
        tok.opensTemplateExpr = stop.opensSubstitution;
        m_pos = stop.end;
    } else {
        // A character found in neither list becomes a token of one unit, even if JavaScript has no
        // such token; judging it is left to the engine. A "/" arrives here when no expression may
        // start, so it divides.
        std::size_t len = 1;
        const auto rest = m_src.substr(pos);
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
                // "?." before a digit is a conditional and a number: a ? .5 : b.
                if (rest.starts_with(p) && !(p == u"?." && rest.size() > 2 && isDigit(rest[2]))) {
                    len = 2;
                    break;
                }
            }
        }
        tok.kind = Kind::punct;
        tok.text.assign(m_src.substr(pos, len));
        m_pos = pos + len;
    }
    tok.end = static_cast<std::int64_t>(m_pos);
    return tok;
}

// The first token of the class or object member whose key is at `key`: modifiers before the
// key belong to it.
std::size_t Tokenizer::memberStart(std::size_t key) const {
    // Works backwards from the key. For static async *[x]() the key token is "]": it jumps to "[",
    // then steps over "*" and "async" and returns the index of "static".
    std::size_t k = key;
    if (isPunct(m_tokens[k], u"]")) k = m_lastBracketOpen;
    while (k > 0) {
        const Token &p = m_tokens[k - 1];
        // "async" with a line break after it is a field of that name.
        const bool modifier = isPunct(p, u"*") ||
                              (p.kind == Kind::word && (p.text == u"get" || p.text == u"set" || p.text == u"static" ||
                                                        (p.text == u"async" && !m_tokens[k].newlineBefore)));
        if (!modifier || k - 1 == top().open) break;
        --k;
    }
    return k;
}

// Keeps member names such as if or class from being read as keywords. An object's member follows
// "{" or ","; a class member may also follow ";", the "}" of a method, or just a line break, since
// fields need no semicolon.
bool Tokenizer::atMemberKey(std::size_t key) const {
    if (!inMembers()) return false;
    const std::size_t k = memberStart(key);
    if (k == 0) return false;
    const Token &p = m_tokens[k - 1];
    if (k - 1 == top().open || isPunct(p, u",")) return true;
    return top().kind == Frame::classBody && (isPunct(p, u";") || isPunct(p, u"}") || m_tokens[k].newlineBefore);
}

// Returns {async, generator}. Blocks and parentheses pass the question outwards, but a class body
// ends the search: in a field initializer await is a name even when an async function encloses the
// class.
std::pair<bool, bool> Tokenizer::innermostFunction() const {
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it) {
        if (it->kind == Frame::functionBody || it->kind == Frame::concise) return {it->async, it->generator};
        if (it->kind == Frame::classBody) break;
    }
    return {false, false};
}

void Tokenizer::updateWord(Token &tok, std::size_t i) {
    const std::u16string_view w = tok.text;
    const bool wasExprAllowed = m_exprAllowed;
    const bool wasStmtStart = m_stmtStart;
    // The default for a name: an operator comes next, so a "/" divides. It is set before the early
    // return so that property names and member keys get it too.
    m_exprAllowed = false;
    m_stmtStart = false;
    if (isProperty(i) || atMemberKey(i)) return;
    const bool afterAsync = i > 0 && m_tokens[i - 1].kind == Kind::word && m_tokens[i - 1].text == u"async" &&
                            !isProperty(i - 1) && !tok.newlineBefore;
    auto keyword = [&] { m_keyword[i] = true; };

    if (w == u"function" || w == u"class") {
        keyword();
        // Where no expression may start, the keyword cannot be an operand, so it is a declaration:
        // this covers export default function and a function on the line after an unfinished a =
        // b. After "=" an expression may start but no statement, which makes it an expression.
        // With "async" in front, the state before that word counts.
        const bool declaration = afterAsync ? m_stmtStartBeforeLast : (wasStmtStart || !wasExprAllowed);
        if (w == u"function") {
            m_function = PendingFunction{m_frames.size(), !declaration, afterAsync, false};
        } else {
            m_classes.push_back({m_frames.size(), !declaration});
        }
    } else if (statementOwners().contains(w) || w == u"try" || w == u"finally") {
        keyword();
    } else if (w == u"else" || w == u"do") {
        keyword();
        m_exprAllowed = m_stmtStart = true;
    } else if (operatorKeywords().contains(w)) {
        keyword();
        m_exprAllowed = true;
    } else if (w == u"break" || w == u"continue" || w == u"debugger") {
        keyword();
        m_exprAllowed = m_stmtStart = true;
    } else if (w == u"yield" || w == u"await") {
        const auto [async, generator] = innermostFunction();
        const bool forAwait = w == u"await" && i > 0 && isKeyword(i - 1, u"for");
        // Elsewhere both words are ordinary names. So await / 2 is a division in a plain function,
        // while in an async one the "/" would start a regular expression.
        if ((w == u"yield" && generator) || (w == u"await" && async) || forAwait) {
            keyword();
            m_exprAllowed = !forAwait;
        }
    } else if (w == u"of") {
        // In a for head, after the binding; everywhere else a name.
        if (!wasExprAllowed && top().kind == Frame::paren && top().owner == u"for") {
            // In for (of of xs) the first "of" comes where an expression may start and stays a
            // name; the second follows the binding and is the keyword.
            keyword();
            m_exprAllowed = true;
        }
    }
}

// Gives the brace its role, which planInsertions() reads later, and pushes the matching frame. The
// order of the tests matters: a class or arrow body has to be recognised before the tests on the
// previous token and the general flags.
void Tokenizer::openBrace(Token &tok, std::size_t i) {
    const Token *prev = i > 0 ? &m_tokens[i - 1] : nullptr;
    Context frame{Frame::block, i};
    Brace role = Brace::block;
    auto function = [&](bool async, bool generator, bool endsStatement) {
        role = Brace::functionBody;
        frame.kind = Frame::functionBody;
        frame.async = async;
        frame.generator = generator;
        frame.endsStatement = endsStatement;
    };
    // Right after "extends" an expression may still start, so a "{" there is an object literal and
    // the class goes on waiting for its body.
    if (!m_classes.empty() && m_classes.back().depth == m_frames.size() && !m_exprAllowed) {
        role = Brace::classBody;
        frame.kind = Frame::classBody;
        frame.endsStatement = !m_classes.back().isExpression;
        m_classes.pop_back();
    } else if (m_arrowAsync) {
        // After "=>" a brace is a body, not an object literal. A statement may follow its "}".
        function(*m_arrowAsync, false, true);
    } else if (prev && isPunct(*prev, u")") && m_lastParen) {
        // The previous token is the ")" that set m_lastParen, so this is the pair right before the
        // brace.
        const Context &p = *m_lastParen;
        if (p.owner == u"switch") {
            role = Brace::switchBody;
            frame.kind = Frame::switchBody;
        } else if (statementOwners().contains(p.owner)) {
            role = Brace::tickedBlock;
        } else if (p.owner == u"function" || !tok.newlineBefore || inMembers()) {
            // Nothing but a body can follow parameters on the same line.
            function(p.async, p.generator, !p.functionIsExpression && p.owner == u"function");
        }
    } else if (prev && (isKeyword(i - 1, u"else") || isKeyword(i - 1, u"do") || isKeyword(i - 1, u"try") ||
                        isKeyword(i - 1, u"finally") || isKeyword(i - 1, u"catch"))) {
        role = Brace::tickedBlock;
    } else if (prev && top().kind == Frame::classBody && prev->kind == Kind::word && prev->text == u"static") {
        role = Brace::block;
    } else if (m_stmtStart || !m_exprAllowed) {
        // What remains is told apart by the flags: in x = {} an expression is due and no statement
        // may start, so it is an object; after ";" or a complete expression it is a block.
        role = Brace::block;
    } else {
        role = Brace::object;
        frame.kind = Frame::object;
    }
    tok.brace = role;
    m_frames.push_back(frame);
    m_exprAllowed = true;
    m_stmtStart = frame.kind != Frame::object && frame.kind != Frame::classBody;
}

void Tokenizer::closeBrace() {
    closeConcise();
    // Copied, not referenced, because the frame is popped before its fields are read.
    const Context c = top();
    if (c.kind != Frame::block && c.kind != Frame::functionBody && c.kind != Frame::switchBody &&
        c.kind != Frame::object && c.kind != Frame::classBody) {
        throw Failure("unbalanced brackets");
    }
    m_frames.pop_back();
    // After a block a "/" starts a regular expression; after an object literal, as in x = {} / 2,
    // it divides. Function and class bodies go by the flag stored when they were opened.
    const bool statement = c.kind == Frame::object ? false : c.endsStatement;
    m_exprAllowed = m_stmtStart = statement;
}

void Tokenizer::updatePunct(Token &tok, std::size_t i) {
    const std::u16string_view p = tok.text;
    if (p == u"{") return openBrace(tok, i);  // reads the flags as the token before left them
    const bool wasExprAllowed = m_exprAllowed;
    m_stmtStart = false;
    m_exprAllowed = true;
    if (p == u"(") {
        Context frame{Frame::paren, i};
        frame.owner = u"call";
        const Token *prev = i > 0 ? &m_tokens[i - 1] : nullptr;
        if (prev && prev->kind == Kind::word && m_keyword[i - 1] && statementOwners().contains(prev->text)) {
            frame.owner = *statementOwners().find(prev->text);  // a view that outlives the tokens
        } else if (prev && isKeyword(i - 1, u"await") && i > 1 && isKeyword(i - 2, u"for")) {
            // In "for await (" the word before the parenthesis is "await", yet the head has to be
            // treated like that of any other for loop.
            frame.owner = u"for";
        } else if (m_function && m_function->depth == m_frames.size()) {
            frame.owner = u"function";
            frame.async = m_function->async;
            frame.generator = m_function->generator;
            frame.functionIsExpression = m_function->isExpression;
            m_function.reset();
        } else if (prev && (prev->kind == Kind::word || prev->kind == Kind::string || prev->kind == Kind::number ||
                            isPunct(*prev, u"]")) &&
                   atMemberKey(i - 1)) {
            // A method: its modifiers say whether the body is async or a generator.
            for (std::size_t k = memberStart(i - 1); k < i - 1; ++k) {
                if (isPunct(m_tokens[k], u"*")) frame.generator = true;
                if (m_tokens[k].kind == Kind::word && m_tokens[k].text == u"async" && !m_tokens[k + 1].newlineBefore)
                    frame.async = true;
            }
        }
        if (prev && prev->kind == Kind::word && prev->text == u"async" && !isProperty(i - 1)) frame.asyncArrow = true;
        tok.owner = frame.owner;
        m_frames.push_back(frame);
    } else if (p == u")" || p == u"]") {
        closeConcise();
        const Frame want = p == u")" ? Frame::paren : Frame::bracket;
        if (top().kind != want) throw Failure("unbalanced brackets");
        const Context c = top();
        m_frames.pop_back();
        // The match is written to the opening token. Braces get none; planInsertions() needs it
        // for the heads of for loops.
        m_tokens[c.open].match = static_cast<std::int64_t>(i);
        m_exprAllowed = false;
        if (want == Frame::paren) {
            m_lastParen = c;
            // A statement follows these heads, so in if (x) /a/.test(y) the slash starts a regular
            // expression. After other parentheses it divides.
            if (c.owner == u"if" || c.owner == u"for" || c.owner == u"while" || c.owner == u"with") {
                m_exprAllowed = m_stmtStart = true;
            }
        } else {
            m_lastBracketOpen = c.open;
        }
    } else if (p == u"[") {
        m_frames.push_back({Frame::bracket, i});
    } else if (p == u"}") {
        closeBrace();
    } else if (p == u"=>") {
        bool async = false;
        // Two shapes are async: async (x) => leaves its mark on the parentheses that just closed,
        // and async x => shows as two words in a row.
        if (i > 0 && isPunct(m_tokens[i - 1], u")") && m_lastParen) {
            async = m_lastParen->asyncArrow;
        } else if (i > 1 && m_tokens[i - 1].kind == Kind::word && m_tokens[i - 2].kind == Kind::word &&
                   m_tokens[i - 2].text == u"async" && !isProperty(i - 2)) {
            async = true;
        }
        // Holds a value for a plain arrow too: having one means that "=>" was just read, and the
        // false inside says that the arrow is not async. Test the optional and its content
        // separately.
        m_arrowAsync = async;
        return;
    } else if (p == u";") {
        closeConcise();
        // Inside a for head a ";" separates expressions, so a "{" after it is still an object
        // literal.
        if (top().kind != Frame::paren) {
            m_stmtStart = true;
            top().ternary = 0;
        }
    } else if (p == u",") {
        closeConcise();
    } else if (p == u"?") {
        ++top().ternary;
    } else if (p == u":") {
        // In x ? a => b : c the arrow body has no "?" of its own, so the ":" ends it and then
        // lowers the outer count from 1 to 0.
        if (top().kind == Frame::concise && top().ternary == 0) closeConcise();
        Context &c = top();
        if (c.ternary > 0) {
            --c.ternary;
        } else if (c.kind == Frame::top || c.kind == Frame::block || c.kind == Frame::functionBody ||
                   c.kind == Frame::switchBody) {
            m_stmtStart = true;  // a label, or case and default
        }
    } else if (p == u"++" || p == u"--") {
        // Prefix and postfix forms leave the flag as they found it: after a++ a "/" divides, while
        // after a leading ++ an operand is still due.
        m_exprAllowed = wasExprAllowed;
    } else if (p == u"*") {
        if (m_function && i > 0 && isKeyword(i - 1, u"function")) m_function->generator = true;
    }
}

// Brings the flags and the stack up to date for a token that is already in m_tokens. Its result
// decides how lex() reads the next one.
void Tokenizer::update(Token &tok) {
    const std::size_t i = m_tokens.size() - 1;
    if (m_arrowAsync) {
        // A concise body is its own context for await and yield up to where it ends.
        if (!isPunct(tok, u"{")) {
            Context frame{Frame::concise, i};
            frame.async = *m_arrowAsync;
            m_frames.push_back(frame);
            m_arrowAsync.reset();
        }
    }
    if (tok.newlineBefore && i > 0 && top().kind == Frame::concise && mayEndExpression(m_tokens[i - 1]) &&
        !continuesAfterNewline(tok)) {
        // The body ended at the line break; this token starts a new statement.
        closeConcise();
        m_exprAllowed = m_stmtStart = true;
    }
    const bool stmtStart = m_stmtStart;
    switch (tok.kind) {
    case Kind::word: updateWord(tok, i); break;
    case Kind::punct: updatePunct(tok, i); break;
    case Kind::templateHead:
        m_frames.push_back({Frame::templateSub, i});
        m_exprAllowed = true;
        m_stmtStart = false;
        break;
    case Kind::templatePart:
        m_frames.pop_back();
        if (tok.opensTemplateExpr) m_frames.push_back({Frame::templateSub, i});
        // If another "${" was opened an expression follows; if the template ended, an operator
        // does.
        m_exprAllowed = tok.opensTemplateExpr;
        m_stmtStart = false;
        break;
    case Kind::number:
    case Kind::string:
    case Kind::regex:
        m_exprAllowed = false;
        m_stmtStart = false;
        break;
    }
    // The arrow mark lasts for exactly one further token, the first of the body.
    if (tok.kind != Kind::punct || tok.text != u"=>") m_arrowAsync.reset();
    m_stmtStartBeforeLast = stmtStart;
    tok.beforeExpression = m_exprAllowed;
}

std::vector<Token> Tokenizer::run() {
    m_tokens.reserve(m_src.size() / 4 + 4);
    for (;;) {
        bool newline = false;
        skipBlanks(newline);
        if (m_pos >= m_src.size()) break;
        if (newline && !m_tokens.empty()) {
            const std::size_t last = m_tokens.size() - 1;
            // Has to happen before the next token is handled: with return alone on a line, a "{"
            // on the next line is a block and not the returned object.
            if (m_keyword[last] && jumpKeywords().contains(m_tokens[last].text)) m_exprAllowed = m_stmtStart = true;
        }
        Token tok = lex(newline);
        m_tokens.push_back(std::move(tok));
        m_keyword.push_back(false);
        update(m_tokens.back());
    }
    // A concise body that runs to the end of the source has nothing after it to close it.
    closeConcise();
    for (const auto &f : m_frames) {
        if (f.kind == Frame::templateSub) throw Failure("unterminated template expression");
    }
    if (m_frames.size() != 1) throw Failure("unbalanced brackets");
    return std::move(m_tokens);
}

}  // namespace

std::vector<Token> JSInstrumenter::tokenize(std::u16string_view src) { return Tokenizer(src).run(); }

// Collects the token indices of the semicolons that belong to the head itself; those in a function
// body inside the head lie deeper and are skipped. The token at i must be a "(" whose match is
// set. The vector is emptied first so that the caller can reuse it.
void JSInstrumenter::forHeadSemicolons(std::size_t i, const std::vector<Token> &tokens,
                                       std::vector<std::size_t> &semicolons) {
    semicolons.clear();
    std::int64_t depth = 0;
    const std::size_t end = static_cast<std::size_t>(tokens[i].match);
    for (std::size_t j = i + 1; j < end; ++j) {
        const Token &t = tokens[j];
        if (t.kind == Kind::punct) {
            if (t.text == u"(" || t.text == u"[" || t.text == u"{") {
                ++depth;
            } else if (t.text == u")" || t.text == u"]" || t.text == u"}") {
                --depth;
            } else if (t.text == u";" && depth == 0) {
                semicolons.push_back(j);
            }
        } else if (isTemplate(t)) {
            // A part that closes one substitution and opens the next does both, and the depth
            // stays the same.
            if (t.closesTemplateExpr) --depth;
            if (t.opensTemplateExpr) ++depth;
        }
    }
}

// Returns the index of the first token that no longer belongs to the expression starting at s, or
// the number of tokens if it runs to the end. For the arrow in x ? a => b ? 1 : 2 : c it starts at
// b, pairs the inner "?" with the first ":" and stops at the second.
std::size_t JSInstrumenter::expressionEnd(std::size_t s, const std::vector<Token> &tokens) {
    std::int64_t depth = 0;
    std::int64_t ternary = 0;
    for (std::size_t j = s; j < tokens.size(); ++j) {
        const Token &t = tokens[j];
        if (j > s && depth == 0 && t.newlineBefore) {
            const Token &p = tokens[j - 1];
            if (mayEndExpression(p) && !continuesAfterNewline(t)) return j;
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

namespace {

// A function's tick goes after its directives: a "use strict" behind a statement is no longer
// one, and the function would run in sloppy mode.
void tickAfterDirectives(std::size_t open, const std::vector<Token> &tokens, std::u16string_view src,
                         JSInstrumenter::Insertions &after) {
    // Without directives the tick goes right behind the opening brace.
    std::size_t at = open;
    bool needsSemicolon = false;
    for (std::size_t k = open + 1; k < tokens.size(); ++k) {
        const Token &t = tokens[k];
        // A template literal is not a directive even when it is a token of the string kind.
        if (t.kind != Kind::string || src[static_cast<std::size_t>(t.start)] == u'`') break;
        const Token *next = k + 1 < tokens.size() ? &tokens[k + 1] : nullptr;
        if (next && isPunct(*next, u";")) {
            at = ++k;
            needsSemicolon = false;
        } else if (!next || isPunct(*next, u"}") || (next->newlineBefore && !continuesAfterNewline(*next))) {
            at = k;
            needsSemicolon = true;
        } else {
            break;  // a string that goes on into an expression
        }
    }
    // A directive that ended at a line break or before "}" has no semicolon, and the call would
    // otherwise stand directly behind the string. "use strict" on a line of its own becomes "use
    // strict";__pellix_t(); with the line break after it.
    if (needsSemicolon) after[at] += u";";
    after[at] += kTick;
}

}  // namespace

// Text is appended, as one token can receive several pieces: x => y => z becomes x =>
// (__pellix_t(), y => (__pellix_t(), z)), with both closing parentheses attached to z.
void JSInstrumenter::planInsertions(const std::vector<Token> &tokens, std::u16string_view src, Insertions &before,
                                    Insertions &after) {
    std::vector<std::size_t> semis;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (t.kind != Kind::punct) continue;
        if (t.text == u"(" && t.owner == u"while") {
            // Serves do loops as well, whose closing condition has the same owner. The comma
            // expression yields its last operand, so the condition keeps its value.
            after[i] += u"__pellix_t(), ";
        } else if (t.text == u"(" && t.owner == u"for") {
            if (t.match < 0) throw Failure("unbalanced brackets");
            forHeadSemicolons(i, tokens, semis);
            if (semis.size() == 2) {
                // With an empty condition there is no operand to put after the comma, and a
                // missing condition means true: for (;;) becomes for (; __pellix_t(), true;).
                if (semis[1] == semis[0] + 1) {
                    after[semis[0]] += u" __pellix_t(), true";
                } else {
                    // Goes in front of the condition, which is checked before each round: for (i =
                    // 0; __pellix_t(), i < 3; i++).
                    before[semis[0] + 1] += u"__pellix_t(), ";
                }
            } else if (semis.empty()) {
                // for-in and for-of: the body ticks, a block through its brace.
                const auto body = static_cast<std::size_t>(t.match) + 1;
                if (body >= tokens.size()) throw Failure("loop without a body");
                if (tokens[body].brace != Brace::tickedBlock) before[body] += kBodyTick;
            } else {
                throw Failure("loop head not understood");
            }
        } else if (t.brace == Brace::functionBody) {
            tickAfterDirectives(i, tokens, src, after);
        } else if (t.brace == Brace::tickedBlock) {
            after[i] += kTick;
        } else if (t.text == u"=>") {
            // A body in braces was marked as a function body and gets its tick there.
            if (i + 1 < tokens.size() && !isPunct(tokens[i + 1], u"{")) {
                const std::size_t e = expressionEnd(i + 1, tokens);
                if (e <= i + 1) throw Failure("arrow function without a body");
                // The parentheses keep the comma inside the arrow. Without them, f(x => x) would
                // turn into a call with two arguments.
                before[i + 1] += u"(__pellix_t(), ";
                after[e - 1] += u")";
            }
        }
    }
}

// Blanks, comments and tokens are copied unchanged, and the inserted text contains no line break,
// so code keeps its line numbers though not its columns.
std::u16string JSInstrumenter::instrument(std::u16string_view src) {
    const auto tokens = tokenize(src);
    Insertions before, after;
    planInsertions(tokens, src, before, after);

    std::u16string out;
    out.reserve(src.size() + 8 * tokens.size());
    std::size_t copied = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const auto &t = tokens[k];
        // The gap since the previous token: blanks and comments. It has to go out before the
        // inserted text, which belongs directly next to the token.
        out.append(src.substr(copied, t.start - copied));
        if (auto it = before.find(k); it != before.end()) out += it->second;
        out.append(src.substr(t.start, t.end - t.start));
        if (auto it = after.find(k); it != after.end()) out += it->second;
        copied = t.end;
    }
    out.append(src.substr(copied));
    return out;
}

// Token offsets count UTF-16 units, so the conversion is done around the whole rewrite. A Failure
// passes through to the caller.
std::string JSInstrumenter::instrument(std::string_view utf8Source) {
    return utf16ToUtf8(instrument(std::u16string_view(utf8ToUtf16(utf8Source))));
}

#if __cpp_lib_expected
std::expected<std::u16string, JSSafeInstrumentation::Refusal> JSSafeInstrumentation::prepare(
    std::u16string_view source) {
    JSEngineContext checker;
    // The source is checked first, so that a plain syntax error is reported in the engine's words
    // about the text as given, and because the tokenizer lets much invalid input through.
    if (auto error = checker.syntaxError(source)) return std::unexpected(Refusal{*error});
    std::u16string rewritten;
    try {
        rewritten = JSInstrumenter::instrument(source);
    } catch (const JSInstrumenter::Failure &f) {
        return std::unexpected(Refusal{"The script was not run: it could not be prepared for safe execution (" +
                                       f.description() + ")."});
    }
    // Checks that the result still parses. The engine's message is dropped here, as it would
    // describe the rewritten text and not the source the caller passed in.
    if (checker.syntaxError(rewritten)) {
        return std::unexpected(Refusal{"The script was not run: it uses syntax that cannot be limited safely on "
                                       "this device. Rewrite it with plain loops and functions."});
    }
    return rewritten;
}

#endif

}  // namespace pellix::js
