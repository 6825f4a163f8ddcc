/*
 * Decides whether a link's text may be tapped, and under which host name it is known. classify()
 * first turns away text that is empty, too long or holds spaces or control characters, then has
 * UrlComponents::parse() split the rest and judges the pieces. Parsing is the more lenient step:
 * it accepts relative references, user names and non-ASCII characters, which classify() then
 * refuses. A refusal is a default Verdict, without a host.
 */
#include "markdown/agentlinkpolicy.h"

namespace pellix::markdown {

namespace {

bool isAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHex(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
// Units from 0x80 up pass here, so a non-ASCII host gets through parse() and has to be refused by
// the caller.
bool isUnreserved(char16_t c) {
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~' || c >= 0x80;
}
bool isSubDelim(char16_t c) { return QStringView(u"!$&'()*+,;=").contains(QChar(c)); }

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a valid escape.
bool validPart(QStringView s, QStringView extra) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c == u'%') {
            // Both hex digits must lie inside the part: "%41" passes, while "%4" fails because i +
            // 2 equals the size of 2.
            if (i + 2 >= s.size() || !isHex(s[i + 1].unicode()) || !isHex(s[i + 2].unicode())) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(QChar(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(QStringView text) {
    UrlComponents out;
    QStringView rest = text;
    // scheme: a letter, then letters, digits, "+", "-", "." up to the first ":"
    const qsizetype colon = rest.indexOf(u':');
    if (colon > 0 && isAlpha(rest[0].unicode())) {
        bool scheme = true;
        for (qsizetype i = 1; i < colon && scheme; ++i) {
            const char16_t c = rest[i].unicode();
            scheme = isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.';
        }
        const qsizetype firstSlash = rest.indexOf(u'/');
        // Without a valid scheme the text stays whole and is read as a relative reference: "a/b:c"
        // ends up as a path with an empty scheme.
        if (scheme && (firstSlash < 0 || firstSlash > colon)) {
            out.scheme = rest.first(colon).toString();
            rest = rest.sliced(colon + 1);
        }
    }
    // The fragment is cut off before the query, since a "?" after "#" belongs to the fragment:
    // "a#b?c" has the fragment "b?c" and no query.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        out.fragment = rest.sliced(hash + 1).toString();
        rest = rest.first(hash);
        if (!validPart(*out.fragment, u":@/?")) return std::nullopt;
    }
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        out.query = rest.sliced(q + 1).toString();
        rest = rest.first(q);
        if (!validPart(*out.query, u":@/?")) return std::nullopt;
    }
    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf(u'/');
        QStringView authority = slash < 0 ? rest : rest.first(slash);
        rest = slash < 0 ? QStringView() : rest.sliced(slash);
        // Splitting at the last "@" leaves an earlier one in the user info, where validPart()
        // rejects it, so "a@b@c" does not parse. The password starts after the first colon:
        // "u:p:q" gives the user "u" and the password "p:q".
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
            const QStringView userInfo = authority.first(at);
            if (!validPart(userInfo, u":")) return std::nullopt;
            const qsizetype sep = userInfo.indexOf(u':');
            out.user = (sep < 0 ? userInfo : userInfo.first(sep)).toString();
            if (sep >= 0) out.password = userInfo.sliced(sep + 1).toString();
            authority = authority.sliced(at + 1);
        }
        QStringView host = authority;
        // A bracketed host has colons of its own, so its end is found by the bracket and not by
        // the last colon. The brackets stay in out.host.
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0) return std::nullopt;
            host = authority.first(close + 1);
            if (!validPart(host.sliced(1, host.size() - 2), u":")) return std::nullopt;
        } else if (const qsizetype sep = authority.lastIndexOf(u':'); sep >= 0) {
            host = authority.first(sep);
        }
        const QStringView port = authority.sliced(host.size());
        if (!port.isEmpty()) {
            for (qsizetype i = 1; i < port.size(); ++i)
                if (!isDigit(port[i].unicode())) return std::nullopt;
        }
        if (!host.startsWith(u'[') && !validPart(host, u"")) return std::nullopt;
        out.host = host.toString();
    }
    if (!validPart(rest, u":@/")) return std::nullopt;
    out.path = rest.toString();
    return out;
}

AgentLinkPolicy::Verdict AgentLinkPolicy::classify(const QString &raw) {
    const Verdict refused;
    const QString text = raw.trimmed();
    // The limit counts UTF-8 bytes, not QString units, so non-ASCII text reaches it sooner.
    if (text.isEmpty() || text.toUtf8().size() > 2048) return refused;
    for (const QChar c : text)
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7F) return refused;
    const auto parts = UrlComponents::parse(text);
    if (!parts) return refused;
    const QString scheme = parts->scheme.toLower();
    if (scheme != u"http" && scheme != u"https") return refused;
    if (parts->user || parts->password) return refused;
    if (!parts->host || parts->host->contains(u'@')) return refused;
    const QString host = parts->host->toLower();
    if (host.isEmpty()) return refused;
    for (const QChar c : host)
        if (c.unicode() > 0x7F) return refused;
    if (host.contains(u'%')) return refused;
    // The authority as written, in case the parse above read it differently.
    QStringView authority = QStringView(text).sliced(qMin(text.size(), parts->scheme.size() + 3));
    for (qsizetype i = 0; i < authority.size(); ++i) {
        const QChar c = authority[i];
        if (c == u'/' || c == u'?' || c == u'#') {
            authority = authority.first(i);
            break;
        }
    }
    if (authority.contains(u'@')) return refused;
    return Verdict{true, host};
}

}  // namespace pellix::markdown
