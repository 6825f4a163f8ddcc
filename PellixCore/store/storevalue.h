#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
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
struct StoreCodec<qint64> {
    static qint64 decode(const StoreValue &v) {
        if (auto i = std::get_if<qint64>(&v)) return *i;
        if (auto d = std::get_if<double>(&v)) return static_cast<qint64>(*d);
        return 0;
    }
    static StoreValue encode(qint64 i) { return i; }
};

template <>
struct StoreCodec<bool> {
    static bool decode(const StoreValue &v) { return StoreCodec<qint64>::decode(v) != 0; }
    static StoreValue encode(bool b) { return qint64(b ? 1 : 0); }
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
struct StoreCodec<QByteArray> {
    static QByteArray decode(const StoreValue &v) {
        if (auto b = std::get_if<QByteArray>(&v)) return *b;
        return {};
    }
    static StoreValue encode(const QByteArray &b) { return b; }
};

template <>
struct StoreCodec<Date> {
    static Date decode(const StoreValue &v) { return fromMicroseconds(StoreCodec<qint64>::decode(v)); }
    static StoreValue encode(Date d) { return toMicroseconds(d); }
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

// An optional property: NULL for nothing, otherwise what the value's own codec stores and
// reads, except that text, bytes and lists read a value they cannot use as nothing rather than
// as an empty one.
template <class T>
struct StoreCodec<std::optional<T>> {
    static std::optional<T> decode(const StoreValue &v) {
        if (isNull(v)) return std::nullopt;
        if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QByteArray>) {
            if (auto own = std::get_if<T>(&v)) return *own;
            return std::nullopt;
        } else if constexpr (std::is_same_v<T, QStringList>) {
            return JsonCodec::decodeList(v);
        } else {
            return StoreCodec<T>::decode(v);
        }
    }
    static StoreValue encode(const std::optional<T> &value) {
        if (!value) return std::monostate{};
        return StoreCodec<T>::encode(*value);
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
