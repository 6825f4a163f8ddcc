/*
 * Reads the Bearer parameters of a challenge header and builds the strings an OAuth token request
 * needs. parse() first gathers name and value pairs under lower-cased keys, then picks out the
 * four it knows. The form and PKCE helpers keep no state, so a caller must hold on to the verifier
 * whose challenge it sends.
 */
#include "remotemcp/mcpwwwauthenticate.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>

namespace pellix::remotemcp {

QStringList MCPWWWAuthenticate::scopes() const {
    if (!scope) return {};
    return scope->split(u' ', Qt::SkipEmptyParts);
}

std::optional<MCPWWWAuthenticate> MCPWWWAuthenticate::parse(const std::optional<QString> &header) {
    if (!header) return std::nullopt;
    // Challenges of other schemes that stand before the Bearer one are skipped; the 6 below is the
    // length of the word.
    const qsizetype at = header->indexOf(QStringLiteral("Bearer"), 0, Qt::CaseInsensitive);
    if (at < 0) return std::nullopt;
    const QString text = header->mid(at + 6);
    QHash<QString, QString> params;
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (;;) {
        while (i < n && (text[i] == u' ' || text[i] == u',' || text[i] == u'\t')) ++i;
        if (i >= n) break;
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0) break;
        const QString name = text.mid(i, eq - i);
        // In scope="a", Basic realm="x" the second name reads as "Basic realm", and its space ends
        // the loop with scope kept.
        if (name.contains(u' ')) break;  // the next challenge (another scheme) begins here
        const QString key = name.toLower();
        i = eq + 1;
        QString value;
        if (i < n && text[i] == u'"') {
            ++i;
            while (i < n) {
                const QChar c = text[i];
                // An escaped character is taken literally, so \" adds a quote without closing the
                // value. A value whose quote never closes runs to the end of the header.
                if (c == u'\\' && i + 1 < n) {
                    value.append(text[i + 1]);
                    i += 2;
                    continue;
                }
                if (c == u'\\') {
                    ++i;
                    continue;
                }
                if (c == u'"') {
                    ++i;
                    break;
                }
                value.append(c);
                ++i;
            }
        } else {
            qsizetype end = i;
            while (end < n && text[end] != u',' && text[end] != u' ') ++end;
            value = text.mid(i, end - i);
            i = end;
        }
        // The first of two parameters with the same name wins.
        if (!params.contains(key)) params.insert(key, value);
    }
    MCPWWWAuthenticate result;
    if (params.contains(QStringLiteral("resource_metadata"))) {
        const QUrl url(params.value(QStringLiteral("resource_metadata")), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // A URL that fails this test is left out alone; the other parameters are still returned.
        if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty())
            result.resourceMetadata = url;
    }
    // Keeps an absent parameter apart from one that is present but empty.
    auto take = [&](const char *key) -> std::optional<QString> {
        const QString k = QString::fromLatin1(key);
        if (!params.contains(k)) return std::nullopt;
        return params.value(k);
    };
    result.scope = take("scope");
    result.error = take("error");
    result.errorDescription = take("error_description");
    return result;
}

namespace MCPOAuthForm {

QString encodeComponent(const QString &text) {
    QString out;
    // Goes by code point, not UTF-16 unit, so a surrogate pair is encoded as one character:
    // U+1F600 gives %F0%9F%98%80. A space gives %20, not a plus sign.
    for (const char32_t code : text.toUcs4()) {
        const QString ch = QString::fromUcs4(&code, 1);
        const bool unreserved = code == '-' || code == '.' || code == '_' || code == '~';
        if (unreserved || QChar::isLetterOrNumber(code) || QChar::isMark(code)) {
            out += ch;
            continue;
        }
        for (const char byte : ch.toUtf8())
            out += u'%' + QStringLiteral("%1").arg(static_cast<unsigned char>(byte), 2, 16, QChar(u'0')).toUpper();
    }
    return out;
}

QString encode(const QList<std::pair<QString, QString>> &fields) {
    QStringList parts;
    for (const auto &[name, value] : fields) parts << encodeComponent(name) + u'=' + encodeComponent(value);
    return parts.join(u'&');
}

}  // namespace MCPOAuthForm

namespace MCPPKCE {

QString base64URL(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A negative count is treated as zero and gives an empty string.
QString randomURLSafe(int bytes) {
    QByteArray raw;
    raw.resize(qMax(0, bytes));
    auto *generator = QRandomGenerator::system();
    for (auto &b : raw) b = static_cast<char>(generator->generate64() & 0xFF);
    return base64URL(raw);
}

// 32 bytes make 43 characters without padding, the shortest verifier RFC 7636 allows.
QString makeVerifier() { return randomURLSafe(32); }

QString challenge(const QString &verifier) {
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

}  // namespace MCPPKCE
}  // namespace pellix::remotemcp
