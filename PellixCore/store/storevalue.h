#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace pellix::store {

// Store dates keep microseconds (QDateTime keeps only milliseconds).
using Date = std::chrono::sys_time<std::chrono::microseconds>;

Date currentDate();
QDateTime toQDateTime(Date d);
Date fromQDateTime(const QDateTime &dt);
inline qint64 toMicroseconds(Date d) { return d.time_since_epoch().count(); }
inline Date fromMicroseconds(qint64 us) { return Date(std::chrono::microseconds(us)); }

// One column value as SQLite holds it.
using StoreValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

inline bool isNull(const StoreValue &v) { return std::holds_alternative<std::monostate>(v); }

// The kinds of stored property; each maps to one column affinity and one C++ type.
enum class FieldKind {
    String,          // QString, TEXT NOT NULL
    OptString,       // std::optional<QString>
    Int,             // qint64
    OptInt,          // std::optional<qint64>
    Bool,            // bool, INTEGER 0/1
    OptBool,         // std::optional<bool>
    Double,          // double
    Float,           // float, REAL
    DateTime,        // Date, INTEGER microseconds since 1970
    OptDateTime,     // std::optional<Date>
    OptData,         // std::optional<QByteArray>, BLOB
    StringList,      // QStringList as JSON text
    OptStringList,   // std::optional<QStringList> as JSON text
    StringMap,       // QMap<QString, QString> as a JSON object
    FloatList,       // std::vector<float> as a float32 blob
    ToOne,           // the parent's pk of a relationship, INTEGER, NULL when none
};

// Conversions between a column value and the C++ type of a field. Undecodable stored values
// read as the type's empty value; the stored value is not rewritten.
template <class T>
struct StoreCodec;

template <>
struct StoreCodec<QString> {
    static QString decode(const StoreValue &v) {
        if (auto s = std::get_if<QString>(&v)) return *s;
        return {};
    }
    static StoreValue encode(const QString &s) { return s; }
};

template <>
struct StoreCodec<std::optional<QString>> {
    static std::optional<QString> decode(const StoreValue &v) {
        if (auto s = std::get_if<QString>(&v)) return *s;
        return std::nullopt;
    }
    static StoreValue encode(const std::optional<QString> &s) {
        if (!s) return std::monostate{};
        return *s;
    }
};

template <>
struct StoreCodec<qint64> {
    static qint64 decode(const StoreValue &v) {
        if (auto i = std::get_if<qint64>(&v)) return *i;
        if (auto d = std::get_if<double>(&v)) return static_cast<qint64>(*d);
        return 0;
    }
    static StoreValue encode(qint64 i) { return i; }
};

template <>
struct StoreCodec<std::optional<qint64>> {
    static std::optional<qint64> decode(const StoreValue &v) {
        if (isNull(v)) return std::nullopt;
        return StoreCodec<qint64>::decode(v);
    }
    static StoreValue encode(const std::optional<qint64> &i) {
        if (!i) return std::monostate{};
        return *i;
    }
};

template <>
struct StoreCodec<bool> {
    static bool decode(const StoreValue &v) { return StoreCodec<qint64>::decode(v) != 0; }
    static StoreValue encode(bool b) { return qint64(b ? 1 : 0); }
};

template <>
struct StoreCodec<std::optional<bool>> {
    static std::optional<bool> decode(const StoreValue &v) {
        if (isNull(v)) return std::nullopt;
        return StoreCodec<bool>::decode(v);
    }
    static StoreValue encode(const std::optional<bool> &b) {
        if (!b) return std::monostate{};
        return qint64(*b ? 1 : 0);
    }
};

template <>
struct StoreCodec<double> {
    static double decode(const StoreValue &v) {
        if (auto d = std::get_if<double>(&v)) return *d;
        if (auto i = std::get_if<qint64>(&v)) return double(*i);
        return 0;
    }
    static StoreValue encode(double d) { return d; }
};

template <>
struct StoreCodec<float> {
    static float decode(const StoreValue &v) { return float(StoreCodec<double>::decode(v)); }
    static StoreValue encode(float f) { return double(f); }
};

template <>
struct StoreCodec<Date> {
    static Date decode(const StoreValue &v) { return fromMicroseconds(StoreCodec<qint64>::decode(v)); }
    static StoreValue encode(Date d) { return toMicroseconds(d); }
};

template <>
struct StoreCodec<std::optional<Date>> {
    static std::optional<Date> decode(const StoreValue &v) {
        if (isNull(v)) return std::nullopt;
        return StoreCodec<Date>::decode(v);
    }
    static StoreValue encode(const std::optional<Date> &d) {
        if (!d) return std::monostate{};
        return toMicroseconds(*d);
    }
};

template <>
struct StoreCodec<std::optional<QByteArray>> {
    static std::optional<QByteArray> decode(const StoreValue &v) {
        if (auto b = std::get_if<QByteArray>(&v)) return *b;
        return std::nullopt;
    }
    static StoreValue encode(const std::optional<QByteArray> &b) {
        if (!b) return std::monostate{};
        return *b;
    }
};

// Lists and maps travel as compact JSON text.
struct JsonCodec {
    static std::optional<QStringList> decodeList(const StoreValue &v);
    static StoreValue encodeList(const QStringList &l);
    static QMap<QString, QString> decodeMap(const StoreValue &v);
    static StoreValue encodeMap(const QMap<QString, QString> &m);
};

template <>
struct StoreCodec<QStringList> {
    static QStringList decode(const StoreValue &v) { return JsonCodec::decodeList(v).value_or(QStringList{}); }
    static StoreValue encode(const QStringList &l) { return JsonCodec::encodeList(l); }
};

template <>
struct StoreCodec<std::optional<QStringList>> {
    static std::optional<QStringList> decode(const StoreValue &v) {
        if (isNull(v)) return std::nullopt;
        return JsonCodec::decodeList(v);
    }
    static StoreValue encode(const std::optional<QStringList> &l) {
        if (!l) return std::monostate{};
        return JsonCodec::encodeList(*l);
    }
};

template <>
struct StoreCodec<QMap<QString, QString>> {
    static QMap<QString, QString> decode(const StoreValue &v) { return JsonCodec::decodeMap(v); }
    static StoreValue encode(const QMap<QString, QString> &m) { return JsonCodec::encodeMap(m); }
};

// Embeddings: the floats' bytes in the machine's order (little-endian on every target).
template <>
struct StoreCodec<std::vector<float>> {
    static std::vector<float> decode(const StoreValue &v);
    static StoreValue encode(const std::vector<float> &f);
};

// Values compare exactly: an assignment of an equal value marks nothing dirty.
bool sameValue(const StoreValue &a, const StoreValue &b);

}  // namespace pellix::store
