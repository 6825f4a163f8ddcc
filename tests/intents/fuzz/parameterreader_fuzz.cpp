// The parameter reader on arbitrary a{sv} maps as a bus caller could send them: it never
// crashes, what it accepts keeps every declared type, range and choice, and reading what it
// accepted again gives the same arguments.
//
// An input is text: "<intent index>|<name>=<type>:<value>;...". Types are the bus's: s i x d b
// y n q u t, "as" (comma pieces), "av" (a list of the value), "m" (a map holding the value);
// a value "*N" is N letters. Names not declared are kept, to be refused.
#include "intents/intentdeclaration.h"

#include <QByteArray>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace pellix::intents;

namespace {

QVariant valueOf(const QByteArray &type, const QByteArray &raw) {
    QByteArray text = raw;
    if (raw.startsWith('*')) text = QByteArray(std::min<qsizetype>(raw.mid(1).toLongLong(), 2'000'000), 'a');
    const QString s = QString::fromUtf8(text);
    if (type == "s") return s;
    if (type == "i") return raw.toInt();
    if (type == "x") return raw.toLongLong();
    if (type == "d") {
        if (raw == "nan") return std::nan("");
        if (raw == "inf") return INFINITY;
        return raw.toDouble();
    }
    if (type == "b") return raw == "true";
    if (type == "y") return QVariant::fromValue(static_cast<uchar>(raw.toUInt()));
    if (type == "n") return QVariant::fromValue(static_cast<short>(raw.toShort()));
    if (type == "q") return QVariant::fromValue(static_cast<ushort>(raw.toUShort()));
    if (type == "u") return raw.toUInt();
    if (type == "t") return raw.toULongLong();
    if (type == "as") return s.split(u',');
    if (type == "av") return QVariantList{s};
    if (type == "m") return QVariantMap{{QStringLiteral("v"), s}};
    return QVariant(text);  // ay, or anything else
}

bool typed(const IntentParameter &p, const QVariant &v) {
    const int id = v.metaType().id();
    switch (p.type) {
    case IntentParameterType::string:
    case IntentParameterType::entity:
        return id == QMetaType::QString && v.toString().size() <= IntentParameterReader::maxTextLength;
    case IntentParameterType::enumeration: return id == QMetaType::QString && p.choices.contains(v.toString());
    case IntentParameterType::integer: {
        if (id != QMetaType::LongLong && id != QMetaType::Int) return false;
        const qlonglong n = v.toLongLong();
        return (!p.minimum || n >= *p.minimum) && (!p.maximum || n <= *p.maximum);
    }
    case IntentParameterType::decimal: {
        if (id != QMetaType::Double) return false;
        const double d = v.toDouble();
        return !std::isnan(d) && (!p.minimum || d >= *p.minimum) && (!p.maximum || d <= *p.maximum);
    }
    case IntentParameterType::boolean: return id == QMetaType::Bool;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype bar = input.indexOf('|');
    if (bar < 0) return 0;
    const auto &all = intentDeclarations();
    const auto &declaration = all[static_cast<size_t>(std::abs(input.left(bar).toInt())) % all.size()];
    QVariantMap values;
    for (const QByteArray &entry : input.mid(bar + 1).split(';')) {
        const qsizetype eq = entry.indexOf('='), colon = entry.indexOf(':', eq + 1);
        if (eq < 0 || colon < 0) continue;
        values.insert(QString::fromUtf8(entry.left(eq)), valueOf(entry.mid(eq + 1, colon - eq - 1), entry.mid(colon + 1)));
    }
    const auto read = IntentParameterReader::read(declaration, values);
    if (!read) {
        if (read.error().message.isEmpty()) std::abort();
        return 0;
    }
    for (auto it = read->cbegin(); it != read->cend(); ++it) {
        const auto *p = declaration.parameter(it.key());
        if (!p || !typed(*p, *it)) std::abort();
    }
    for (const auto &p : declaration.parameters)
        if (p.required && !read->contains(p.name)) std::abort();
    QVariantMap again;
    for (auto it = read->cbegin(); it != read->cend(); ++it) again.insert(it.key(), *it);
    const auto second = IntentParameterReader::read(declaration, again);
    if (!second || *second != *read) std::abort();
    return 0;
}
