/*
 * Builds share links that carry the id in the path and the key in the fragment, and takes such
 * links apart again. The text is cut at its first '#'; the front part goes through split and, for
 * parse and idOnly, on to checkURL. Only parse goes on to read the fragment, and it reports the
 * first check that fails as a reason code. The host comparison lower-cases the link but not
 * m_host, so the stored host must already be lower case.
 */
#include "share/sharelinks.h"

#include "share/sharedocument.h"

namespace pellix::share {

namespace {

struct SplitURL {
    QByteArray scheme, authority, path;
};

std::optional<SplitURL> split(const QByteArray &t) {
    const qsizetype colon = t.indexOf(':');
    if (colon <= 0) return std::nullopt;
    if (!t.mid(colon + 1).startsWith("//")) return std::nullopt;
    const QByteArray scheme = t.left(colon);
    if (scheme.contains('/') || scheme.contains('?') || scheme.contains('#')) return std::nullopt;
    const qsizetype authStart = colon + 3;
    qsizetype authEnd = authStart;
    while (authEnd < t.size() && t[authEnd] != '/' && t[authEnd] != '?') ++authEnd;
    SplitURL s;
    s.scheme = scheme.toLower();
    s.authority = t.mid(authStart, authEnd - authStart).toLower();
    if (authEnd < t.size() && t[authEnd] == '/') {
        qsizetype q = t.indexOf('?', authEnd);
        s.path = q < 0 ? t.mid(authEnd) : t.mid(authEnd, q - authEnd);
    }
    return s;
}

bool idChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool paramChar(char c) { return idChar(c) || c == '.'; }

// The range leaves out the space (0x20), so a link pasted with a blank or line break around it
// fails; nothing here trims.
bool printableAscii(const QByteArray &b) {
    for (char c : b)
        if (uchar(c) < 0x21 || uchar(c) > 0x7E) return false;
    return true;
}

}  // namespace

// Both stream operators print a link through this text, which keeps the key out of debug output.
QString ParsedShareLink::description() const {
    return QStringLiteral("ParsedShareLink(id: %1, key: <hidden>)").arg(id);
}

QDebug operator<<(QDebug d, const ParsedShareLink &link) {
    QDebugStateSaver saver(d);
    d.noquote() << link.description();
    return d;
}

QDebug operator<<(QDebug d, const ShareLinkParse &parse) {
    QDebugStateSaver saver(d);
    if (parse.valid) d.noquote() << "valid(" << parse.valid->description() << ")";
    else d.noquote().nospace() << "invalid(" << parse.invalid << ")";
    return d;
}

QString ShareLinks::build(const QString &id, const QString &keyBase64URL) const {
    return withoutKey(id) + QStringLiteral("#k=") + keyBase64URL;
}

QString ShareLinks::withoutKey(const QString &id) const {
    return QStringLiteral("https://") + m_host + QStringLiteral("/s/") + id;
}

bool ShareLinks::isShareHost(const std::optional<QString> &text) const {
    if (!text) return false;
    QByteArray t = text->toUtf8();
    const qsizetype hash = t.indexOf('#');
    // If the fragment stayed, a '#' straight after the host would become part of the authority and
    // the comparison would fail.
    if (hash >= 0) t.truncate(hash);
    const auto s = split(t);
    if (!s || s->scheme != "https") return false;
    const QByteArray host = m_host.toUtf8();
    // The authority is compared whole, so a user name before the host, or any port text but
    // ":443", makes it differ.
    return s->authority == host || s->authority == host + ":443";
}

namespace {

// Steps shared by parse and idOnly: the split, the host and the path; the id or a reason.
std::optional<QString> checkURL(const QByteArray &beforeHash, const QByteArray &host, QString &reason) {
    const auto s = split(beforeHash);
    if (!s) {
        reason = QStringLiteral("not_a_url");
        return std::nullopt;
    }
    if (s->scheme != "https" || (s->authority != host && s->authority != host + ":443")) {
        reason = QStringLiteral("wrong_host");
        return std::nullopt;
    }
    const QByteArray &p = s->path;
    // With the length checked here, the id cut out below has its full idChars characters. After it
    // only a single '/' or nothing may follow.
    if (p.size() < 3 + ShareLimits::idChars || !p.startsWith("/s/")) {
        reason = QStringLiteral("wrong_path");
        return std::nullopt;
    }
    const QByteArray id = p.mid(3, ShareLimits::idChars);
    for (char c : id)
        if (!idChar(c)) {
            reason = QStringLiteral("wrong_path");
            return std::nullopt;
        }
    const QByteArray rest = p.mid(3 + ShareLimits::idChars);
    if (!rest.isEmpty() && rest != "/") {
        reason = QStringLiteral("wrong_path");
        return std::nullopt;
    }
    return QString::fromLatin1(id);
}

}  // namespace

// A missing or damaged key still gives the id, but the length and character checks cover the whole
// text, fragment included.
std::optional<QString> ShareLinks::idOnly(const QString &text) const {
    QByteArray t = text.toUtf8();
    if (t.size() > ShareLimits::maxLinkChars || !printableAscii(t)) return std::nullopt;
    const qsizetype hash = t.indexOf('#');
    if (hash >= 0) t.truncate(hash);
    QString reason;
    return checkURL(t, m_host.toUtf8(), reason);
}

ShareLinkParse ShareLinks::parse(const QString &text) const {
    const QByteArray t = text.toUtf8();
    if (t.size() > ShareLimits::maxLinkChars) return ShareLinkParse::fail(QStringLiteral("too_long"));
    if (!printableAscii(t)) return ShareLinkParse::fail(QStringLiteral("bad_character"));
    const qsizetype hash = t.indexOf('#');
    if (hash < 0) return ShareLinkParse::fail(QStringLiteral("no_fragment"));
    QString reason;
    const auto id = checkURL(t.left(hash), m_host.toUtf8(), reason);
    if (!id) return ShareLinkParse::fail(reason);

    const QList<QByteArray> parts = t.mid(hash + 1).split('&');
    // split returns at least one element even for an empty fragment, so first() is valid and a
    // bare trailing '#' ends in "no_key".
    const QByteArray &first = parts.first();
    bool keyOk = first.size() == 2 + ShareLimits::keyChars && first.startsWith("k=");
    for (qsizetype i = 2; keyOk && i < first.size(); ++i) keyOk = idChar(first[i]);
    if (!keyOk) return ShareLinkParse::fail(QStringLiteral("no_key"));

    // Starting the list with "k" turns a second "k=" into a duplicate; the key can only come
    // first.
    QList<QByteArray> seen{"k"};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        // Only the first '=' is exempt from the character check: "a=b=c" is refused, "a=" passes.
        // A trailing '&' leaves an empty part, which has no '=' and is refused too.
        const qsizetype eq = part.indexOf('=');
        if (eq <= 0) return ShareLinkParse::fail(QStringLiteral("bad_parameter"));
        for (qsizetype k = 0; k < part.size(); ++k)
            if (k != eq && !paramChar(part[k])) return ShareLinkParse::fail(QStringLiteral("bad_parameter"));
        const QByteArray name = part.left(eq);
        if (seen.contains(name)) return ShareLinkParse::fail(QStringLiteral("duplicate_parameter"));
        seen.append(name);
        // Other unknown names are accepted and ignored. "v" may be absent, but when present it
        // must be exactly "1".
        if (name == "v" && part.mid(eq + 1) != "1") return ShareLinkParse::fail(QStringLiteral("unsupported_version"));
    }
    return ShareLinkParse::ok({*id, QString::fromLatin1(first.mid(2))});
}

}  // namespace pellix::share
