#include "toolsafety/toolresultjson.h"

#include <QStringDecoder>

#include <cmath>

namespace pellix {

namespace {

bool validUtf8(const std::string &s) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(s.data(), qsizetype(s.size())));
    return !decoder.hasError();
}

bool writable(const text::Json &v) {
    switch (v.type()) {
    case text::Json::value_t::null:
    case text::Json::value_t::boolean:
    case text::Json::value_t::number_integer:
    case text::Json::value_t::number_unsigned:
        return true;
    case text::Json::value_t::number_float:
        return std::isfinite(v.get<double>());
    case text::Json::value_t::string:
        return validUtf8(v.get_ref<const std::string &>());
    case text::Json::value_t::array:
        for (const auto &e : v)
            if (!writable(e)) return false;
        return true;
    case text::Json::value_t::object:
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!validUtf8(it.key()) || !writable(it.value())) return false;
        return true;
    default:
        return false;
    }
}

}  // namespace

namespace ToolResultJSON {

const QString &encodingFailure() {
    static const QString text = QStringLiteral("{\"error\": \"Result could not be encoded\"}");
    return text;
}

QString encode(const text::Json &object) {
    if (!object.is_object() || !writable(object)) return encodingFailure();
    // nlohmann's object is a std::map: its keys are already in byte order.
    const std::string bytes = text::writeCompactJson(object, text::JsonWriteOptions{.escapeSlashes = false});
    return QString::fromStdString(bytes);
}

}  // namespace ToolResultJSON

QString jsonEscaped(const QString &text) {
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\t': out += QStringLiteral("\\t"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\\': out += QStringLiteral("\\\\"); break;
        default:
            if (u < 0x20) out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
            else out += c;
        }
    }
    return out;
}

std::optional<text::Json> JSONObject::operator[](const QString &key) const {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key.toStdString());
    if (it == value.end()) return std::nullopt;
    return *it;
}

}  // namespace pellix
