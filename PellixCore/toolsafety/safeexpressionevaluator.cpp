#include "toolsafety/safeexpressionevaluator.h"

#include "text/textutil.h"

#include <QTextBoundaryFinder>

#include <charconv>
#include <cmath>
#include <vector>

namespace pellix::SafeExpressionEvaluator {

namespace {

using Kind = Token::Kind;
using Result = std::expected<double, Failure>;

Failure fail(Failure::Kind k, QString payload = {}) { return Failure{k, std::move(payload)}; }

std::vector<QString> characters(const QString &s) {
    std::vector<QString> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1 && end > start; end = finder.toNextBoundary()) {
        out.push_back(s.sliced(start, end - start));
        start = end;
    }
    return out;
}

bool isAsciiDigit(const QString &c) { return c.size() == 1 && c.at(0) >= u'0' && c.at(0) <= u'9'; }
bool isAsciiLetter(const QString &c) {
    return c.size() == 1 && ((c.at(0) >= u'a' && c.at(0) <= u'z') || (c.at(0) >= u'A' && c.at(0) <= u'Z'));
}
// A character is a letter when its first scalar is one.
bool isLetter(const QString &c) {
    if (c.isEmpty()) return false;
    const char32_t first = c.at(0).isHighSurrogate() && c.size() > 1
                               ? QChar::surrogateToUcs4(c.at(0).unicode(), c.at(1).unicode())
                               : char32_t(c.at(0).unicode());
    return QChar::isLetter(first);
}

std::expected<std::vector<Token>, Failure> tokenize(const QString &text) {
    const std::vector<QString> chars = characters(text);
    std::vector<Token> tokens;
    const size_t n = chars.size();
    for (size_t i = 0; i < n;) {
        const QString &c = chars[i];
        if (c == u" " || c == u"\t" || c == u"\n" || c == u"\r" || c == u"\r\n") {
            ++i;
        } else if (c == u"+") {
            tokens.push_back({Kind::plus}); ++i;
        } else if (c == u"-" || c == u"\u2212" || c == u"\u2013") {
            tokens.push_back({Kind::minus}); ++i;
        } else if (c == u"\u00D7") {
            tokens.push_back({Kind::star}); ++i;
        } else if (c == u"\u00F7" || c == u"/") {
            tokens.push_back({Kind::slash}); ++i;
        } else if (c == u"*") {
            if (i + 1 < n && chars[i + 1] == u"*") {
                tokens.push_back({Kind::caret});
                i += 2;
            } else {
                tokens.push_back({Kind::star});
                ++i;
            }
        } else if (c == u"^") {
            tokens.push_back({Kind::caret}); ++i;
        } else if (c == u"%") {
            tokens.push_back({Kind::percent}); ++i;
        } else if (c == u"(") {
            tokens.push_back({Kind::lparen}); ++i;
        } else if (c == u")") {
            tokens.push_back({Kind::rparen}); ++i;
        } else if (isAsciiDigit(c) || c == u".") {
            QString run;
            bool sawDot = false;
            for (; i < n && (isAsciiDigit(chars[i]) || chars[i] == u"."); ++i) {
                run += chars[i];
                if (chars[i] == u".") {
                    if (sawDot) return std::unexpected(fail(Failure::Kind::unexpectedToken, run));
                    sawDot = true;
                }
            }
            if (run == u".") return std::unexpected(fail(Failure::Kind::unexpectedToken, run));
            const QByteArray ascii = run.toLatin1();
            double v = 0;
            const auto [end, ec] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), v);
            if (ec == std::errc::result_out_of_range) v = HUGE_VAL;  // caught by the finiteness check
            else if (ec != std::errc() || end != ascii.constData() + ascii.size())
                return std::unexpected(fail(Failure::Kind::unexpectedToken, run));
            tokens.push_back({Kind::number, v});
        } else if (isAsciiLetter(c) || c == u"\u03C0") {
            QString word;
            for (; i < n && isLetter(chars[i]); ++i) word += chars[i];
            word = word.toLower();
            if (word == u"pi" || word == u"\u03C0") tokens.push_back({Kind::pi});
            else if (word == u"sqrt") tokens.push_back({Kind::sqrt});
            else if (word == u"of") tokens.push_back({Kind::of});
            else return std::unexpected(fail(Failure::Kind::unexpectedToken, word));
        } else {
            return std::unexpected(fail(Failure::Kind::unexpectedCharacter, c));
        }
    }
    return tokens;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    bool atEnd() const { return m_pos >= m_tokens.size(); }
    const Token &peekToken() const { return m_tokens[m_pos]; }
    bool nextIs(Kind k) const { return !atEnd() && m_tokens[m_pos].kind == k; }

    Result expression(int d) {
        if (d > maxDepth) return std::unexpected(fail(Failure::Kind::tooDeep));
        auto v = term(d);
        if (!v) return v;
        while (nextIs(Kind::plus) || nextIs(Kind::minus)) {
            const bool add = m_tokens[m_pos++].kind == Kind::plus;
            auto rhs = term(d);
            if (!rhs) return rhs;
            *v = add ? *v + *rhs : *v - *rhs;
        }
        return v;
    }

private:
    Result term(int d) {
        auto v = power(d);
        if (!v) return v;
        while (nextIs(Kind::star) || nextIs(Kind::slash)) {
            const bool multiply = m_tokens[m_pos++].kind == Kind::star;
            auto rhs = power(d);
            if (!rhs) return rhs;
            if (multiply) {
                *v *= *rhs;
            } else {
                if (*rhs == 0.0) return std::unexpected(fail(Failure::Kind::divisionByZero));
                *v /= *rhs;
            }
        }
        return v;
    }

    Result power(int d) {
        if (d > maxDepth) return std::unexpected(fail(Failure::Kind::tooDeep));
        auto base = unary(d + 1);
        if (!base) return base;
        if (nextIs(Kind::caret)) {
            ++m_pos;
            auto exponent = power(d + 1);  // right-associative
            if (!exponent) return exponent;
            const double r = std::pow(*base, *exponent);
            if (!std::isfinite(r)) return std::unexpected(fail(Failure::Kind::notFinite));
            return r;
        }
        return base;
    }

    Result unary(int d) {
        if (d > maxDepth) return std::unexpected(fail(Failure::Kind::tooDeep));
        if (nextIs(Kind::plus)) {
            ++m_pos;
            return unary(d + 1);
        }
        if (nextIs(Kind::minus)) {
            ++m_pos;
            auto v = unary(d + 1);
            if (!v) return v;
            return -*v;
        }
        return percentage(d);
    }

    Result percentage(int d) {
        auto v = primary(d);
        if (!v) return v;
        if (!nextIs(Kind::percent)) return v;
        while (nextIs(Kind::percent)) {
            ++m_pos;
            *v /= 100.0;
        }
        if (nextIs(Kind::of)) {
            ++m_pos;
            auto whole = power(d + 1);
            if (!whole) return whole;
            *v *= *whole;
        }
        return v;
    }

    std::expected<void, Failure> closing() {
        if (atEnd()) return std::unexpected(fail(Failure::Kind::unexpectedEnd));
        if (peekToken().kind != Kind::rparen)
            return std::unexpected(fail(Failure::Kind::unexpectedToken, peekToken().description()));
        ++m_pos;
        return {};
    }

    Result primary(int d) {
        if (atEnd()) return std::unexpected(fail(Failure::Kind::unexpectedEnd));
        const Token t = m_tokens[m_pos++];
        switch (t.kind) {
        case Kind::number: return t.value;
        case Kind::pi: return 3.141592653589793;
        case Kind::lparen: {
            auto v = expression(d + 1);
            if (!v) return v;
            if (auto c = closing(); !c) return std::unexpected(c.error());
            return v;
        }
        case Kind::sqrt: {
            if (!nextIs(Kind::lparen)) return std::unexpected(fail(Failure::Kind::unexpectedToken, QStringLiteral("sqrt")));
            ++m_pos;
            auto v = expression(d + 1);
            if (!v) return v;
            if (auto c = closing(); !c) return std::unexpected(c.error());
            if (!(*v >= 0.0)) return std::unexpected(fail(Failure::Kind::notFinite));
            return std::sqrt(*v);
        }
        default:
            return std::unexpected(fail(Failure::Kind::unexpectedToken, t.description()));
        }
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;

public:
    std::optional<Token> remaining() const {
        if (atEnd()) return std::nullopt;
        return m_tokens[m_pos];
    }
};

}  // namespace

QString describeDouble(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (value == 0.0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // Shortest round-trip digits, then laid out the way the platform prints: plain notation for
    // decimal exponents from -4 to 15, otherwise "d.ddde+XX".
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, end);
    const size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    std::string out;
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out.append("0.").append(size_t(-exponent - 1), '0').append(digits);
        } else if (size_t(exponent) + 1 >= digits.size()) {
            out.append(digits).append(size_t(exponent) + 1 - digits.size(), '0').append(".0");
        } else {
            out.append(digits, 0, size_t(exponent) + 1).append(1, '.').append(digits, size_t(exponent) + 1);
        }
    } else {
        out.append(digits, 0, 1);
        if (digits.size() > 1) out.append(1, '.').append(digits, 1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    }
    return (negative ? QStringLiteral("-") : QString()) + QString::fromStdString(out);
}

QString Token::description() const {
    switch (kind) {
    case Kind::number: return QStringLiteral("number(%1)").arg(describeDouble(value));
    case Kind::plus: return QStringLiteral("plus");
    case Kind::minus: return QStringLiteral("minus");
    case Kind::star: return QStringLiteral("star");
    case Kind::slash: return QStringLiteral("slash");
    case Kind::caret: return QStringLiteral("caret");
    case Kind::percent: return QStringLiteral("percent");
    case Kind::lparen: return QStringLiteral("lparen");
    case Kind::rparen: return QStringLiteral("rparen");
    case Kind::pi: return QStringLiteral("pi");
    case Kind::sqrt: return QStringLiteral("sqrt");
    case Kind::of: return QStringLiteral("of");
    }
    return {};
}

QString Failure::description() const {
    switch (kind) {
    case Kind::unexpectedCharacter: return QStringLiteral("Unsupported character '") + payload + u'\'';
    case Kind::unexpectedToken: return QStringLiteral("Unexpected '") + payload + u'\'';
    case Kind::empty: return QStringLiteral("Empty expression");
    case Kind::tooLong: return QStringLiteral("Expression is too long");
    case Kind::unexpectedEnd: return QStringLiteral("Expression ended unexpectedly");
    case Kind::tooDeep: return QStringLiteral("Expression is nested too deeply");
    case Kind::divisionByZero: return QStringLiteral("Division by zero");
    case Kind::notFinite: return QStringLiteral("Result is not a finite number");
    }
    return {};
}

std::expected<double, Failure> evaluate(const QString &expression) {
    const QString trimmed = expression.trimmed();
    if (trimmed.isEmpty()) return std::unexpected(fail(Failure::Kind::empty));
    // UTF-16 units never undercount characters: short input needs no segmentation.
    if (trimmed.size() > maxLength && text::graphemeCount(trimmed) > maxLength)
        return std::unexpected(fail(Failure::Kind::tooLong));
    auto tokens = tokenize(trimmed);
    if (!tokens) return std::unexpected(tokens.error());
    Parser parser(std::move(*tokens));
    auto v = parser.expression(0);
    if (!v) return v;
    if (auto rest = parser.remaining()) return std::unexpected(fail(Failure::Kind::unexpectedToken, rest->description()));
    if (!std::isfinite(*v)) return std::unexpected(fail(Failure::Kind::notFinite));
    return v;
}

}  // namespace pellix::SafeExpressionEvaluator
