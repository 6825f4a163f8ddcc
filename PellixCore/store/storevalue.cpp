#include "store/storevalue.h"

#include "text/json.h"

#include <cstring>

namespace pellix::store {

Date currentDate() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

QDateTime toQDateTime(Date d) {
    auto ms = std::chrono::floor<std::chrono::milliseconds>(d.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

Date fromQDateTime(const QDateTime &dt) { return fromMicroseconds(dt.toMSecsSinceEpoch() * 1000); }

std::optional<QStringList> JsonCodec::decodeList(const StoreValue &v) {
    auto s = std::get_if<QString>(&v);
    if (!s) return std::nullopt;
    // Most stored lists are empty: whole-table reads should not parse each one.
    if (*s == QLatin1String("[]")) return QStringList{};
    auto json = text::parseJson(s->toUtf8());
    if (!json || !json->is_array()) return std::nullopt;
    QStringList out;
    for (const auto &e : *json) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(QString::fromStdString(e.get<std::string>()));
    }
    return out;
}

StoreValue JsonCodec::encodeList(const QStringList &l) {
    text::Json arr = text::Json::array();
    for (const auto &s : l) arr.push_back(s.toStdString());
    return QString::fromStdString(text::writeCompactJson(arr));
}

QMap<QString, QString> JsonCodec::decodeMap(const StoreValue &v) {
    QMap<QString, QString> out;
    auto s = std::get_if<QString>(&v);
    if (!s) return out;
    auto json = text::parseJson(s->toUtf8());
    if (!json || !json->is_object()) return out;
    for (auto it = json->begin(); it != json->end(); ++it) {
        if (!it.value().is_string()) return {};
        out.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    }
    return out;
}

StoreValue JsonCodec::encodeMap(const QMap<QString, QString> &m) {
    text::Json obj = text::Json::object();
    for (auto it = m.begin(); it != m.end(); ++it) obj[it.key().toStdString()] = it.value().toStdString();
    return QString::fromStdString(text::writeCompactJson(obj));
}

std::vector<float> StoreCodec<std::vector<float>>::decode(const StoreValue &v) {
    auto b = std::get_if<QByteArray>(&v);
    if (!b || b->size() % qsizetype(sizeof(float)) != 0) return {};
    std::vector<float> out(size_t(b->size()) / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), b->constData(), size_t(b->size()));
    return out;
}

StoreValue StoreCodec<std::vector<float>>::encode(const std::vector<float> &f) {
    return QByteArray(reinterpret_cast<const char *>(f.data()), qsizetype(f.size() * sizeof(float)));
}

bool sameValue(const StoreValue &a, const StoreValue &b) {
    if (a.index() != b.index()) return false;
    if (auto d = std::get_if<double>(&a)) {
        // Bitwise, so 0.0 and -0.0 differ and a NaN equals itself.
        double e = std::get<double>(b);
        return std::memcmp(d, &e, sizeof(double)) == 0;
    }
    return a == b;
}

}  // namespace pellix::store
