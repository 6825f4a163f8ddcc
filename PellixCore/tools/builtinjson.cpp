/*
 * Writes JSON with escaped slashes and decodes Base64 strictly within a size limit, for the
 * built-in tools.
 */
#include "tools/builtinjson.h"

namespace pellix::tools {

QString plainJSON(const text::Json &value) {
    QString out = QString::fromStdString(value.dump());
    // A backslash before "/" is valid JSON, so readers get the same string back.
    out.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    return out;
}

Base64Result strictBase64(const QString &text, qint64 maxBytes, QByteArray &out) {
    // The 2 allows for padding: with maxBytes 1, "QQ==" estimates 3 and passes, while eight
    // characters estimate 6 and are refused.
    if (text.size() / 4 * 3 > maxBytes + 2) return Base64Result::tooLarge;
    if (text.isEmpty() || text.size() % 4 != 0) return Base64Result::invalid;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '=';
        if (!ok) return Base64Result::invalid;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding |
                                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return Base64Result::invalid;
    // The estimate can let up to two bytes too many through, so the decoded size decides.
    if (decoded.decoded.size() > maxBytes) return Base64Result::tooLarge;
    out = std::move(decoded.decoded);
    return Base64Result::decoded;
}

}  // namespace pellix::tools
