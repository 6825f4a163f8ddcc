#include "store/predicate.h"

#include "store/entitydescription.h"
#include "store/naturalorder.h"
#include "store/persistentmodel.h"
#include "text/json.h"

#include <algorithm>
#include "text/searchfold.h"

namespace pellix::store {

Predicate Predicate::compare(const QString &field, Op op, StoreValue value) {
    Predicate p;
    p.m_op = op;
    p.m_field = field;
    p.m_value = std::move(value);
    return p;
}

Predicate Predicate::isNull(const QString &field) { return compare(field, Op::IsNull, std::monostate{}); }
Predicate Predicate::isNotNull(const QString &field) { return compare(field, Op::IsNotNull, std::monostate{}); }

Predicate Predicate::containsFolded(const QString &field, const QString &query) {
    return compare(field, Op::ContainsFolded, text::foldedForSearch(query));
}

Predicate Predicate::in(const QString &field, std::vector<StoreValue> values) {
    Predicate p;
    p.m_op = Op::In;
    p.m_field = field;
    p.m_values = std::move(values);
    return p;
}

Predicate Predicate::combined(Op op, std::vector<Predicate> parts) {
    Predicate p;
    p.m_op = op;
    p.m_parts = std::move(parts);
    return p;
}

Predicate Predicate::allOf(std::vector<Predicate> parts) { return combined(Op::And, std::move(parts)); }
Predicate Predicate::anyOf(std::vector<Predicate> parts) { return combined(Op::Or, std::move(parts)); }

Predicate Predicate::negate(Predicate inner) {
    std::vector<Predicate> parts;
    parts.push_back(std::move(inner));
    return combined(Op::Not, std::move(parts));
}

namespace {

const QString rowKey = QStringLiteral("pk");

const char *sqlOperator(Predicate::Op op) {
    switch (op) {
    case Predicate::Op::Equal: return " IS ";
    case Predicate::Op::NotEqual: return " IS NOT ";
    case Predicate::Op::Less: return " < ";
    case Predicate::Op::LessOrEqual: return " <= ";
    case Predicate::Op::Greater: return " > ";
    case Predicate::Op::GreaterOrEqual: return " >= ";
    default: return "";
    }
}

// SQLite's ordering of values of different storage classes: NULL, numbers, text, blobs.
int storageRank(const StoreValue &v) {
    switch (v.index()) {
    case 0: return 0;
    case 1:
    case 2: return 1;
    case 3: return 2;
    default: return 3;
    }
}

}  // namespace

int compareStoreValues(const StoreValue &a, const StoreValue &b) {
    int ra = storageRank(a), rb = storageRank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
    case 0: return 0;
    case 1: {
        if (a.index() == 1 && b.index() == 1) {
            auto x = std::get<qint64>(a), y = std::get<qint64>(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        double x = a.index() == 1 ? double(std::get<qint64>(a)) : std::get<double>(a);
        double y = b.index() == 1 ? double(std::get<qint64>(b)) : std::get<double>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
        // SQLite's BINARY collation compares UTF-8 bytes.
        QByteArray x = std::get<QString>(a).toUtf8(), y = std::get<QString>(b).toUtf8();
        int c = x.compare(y);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
        int c = std::get<QByteArray>(a).compare(std::get<QByteArray>(b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

bool Predicate::toSql(const EntityDescription &entity, QString &sql, std::vector<StoreValue> &binds) const {
    switch (m_op) {
    case Op::And:
    case Op::Or: {
        if (m_parts.empty()) {
            sql += m_op == Op::And ? QStringLiteral("1") : QStringLiteral("0");
            return true;
        }
        sql += QLatin1Char('(');
        for (size_t i = 0; i < m_parts.size(); ++i) {
            if (i) sql += m_op == Op::And ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
            if (!m_parts[i].toSql(entity, sql, binds)) return false;
        }
        sql += QLatin1Char(')');
        return true;
    }
    case Op::Not:
        sql += QStringLiteral("NOT (");
        if (!m_parts.front().toSql(entity, sql, binds)) return false;
        sql += QLatin1Char(')');
        return true;
    default: break;
    }
    // Field names come from the entity's description, never from the caller's text. "pk", the
    // row's own key, selects rows by key (an index lookup each).
    int idx = entity.fieldIndex(m_field);
    const bool byKey = idx < 0 && m_field == rowKey;
    if (idx < 0 && !byKey) return false;
    const QString column = byKey ? rowKey : entity.fields[size_t(idx)].name;
    if (m_op == Op::ContainsFolded) {
        if (byKey) return false;
        const auto &field = entity.fields[size_t(idx)];
        if (field.folded)
            sql += QStringLiteral("instr(\"") + foldedColumn(field) + QStringLiteral("\", ?) > 0");
        else
            sql += QStringLiteral("instr(pellix_fold(\"") + field.name + QStringLiteral("\"), ?) > 0");
        binds.push_back(m_value);
        return true;
    }
    if (m_op == Op::In) {
        if (m_values.empty()) {
            sql += QStringLiteral("0");
            return true;
        }
        text::Json list = text::Json::array();
        for (const auto &v : m_values) {
            if (const auto *t = std::get_if<QString>(&v)) list.push_back(t->toStdString());
            else if (const auto *n = std::get_if<qint64>(&v)) list.push_back(*n);
            else return false;
        }
        sql += QLatin1Char('"') + column + QStringLiteral("\" IN (SELECT value FROM json_each(?))");
        binds.push_back(QString::fromStdString(list.dump()));
        return true;
    }
    sql += QLatin1Char('"') + column + QLatin1Char('"');
    if (m_op == Op::IsNull) {
        sql += QStringLiteral(" IS NULL");
    } else if (m_op == Op::IsNotNull) {
        sql += QStringLiteral(" IS NOT NULL");
    } else {
        sql += QLatin1String(sqlOperator(m_op));
        sql += QLatin1Char('?');
        binds.push_back(m_value);
    }
    return true;
}

bool Predicate::matches(const PersistentModel &model) const {
    switch (m_op) {
    case Op::And:
        for (const auto &p : m_parts)
            if (!p.matches(model)) return false;
        return true;
    case Op::Or:
        for (const auto &p : m_parts)
            if (p.matches(model)) return true;
        return false;
    case Op::Not: return !m_parts.front().matches(model);
    default: break;
    }
    int idx = model.entity().fieldIndex(m_field);
    const StoreValue key = idx < 0 && m_field == rowKey && model.persistentId() > 0 ? StoreValue(model.persistentId())
                                                                                     : StoreValue();
    if (idx < 0 && store::isNull(key)) return false;
    const StoreValue &v = idx < 0 ? key : model.rawValue(idx);
    switch (m_op) {
    case Op::IsNull: return store::isNull(v);
    case Op::IsNotNull: return !store::isNull(v);
    case Op::In:
        return !store::isNull(v) && std::any_of(m_values.begin(), m_values.end(), [&](const StoreValue &x) {
            return compareStoreValues(v, x) == 0;
        });
    case Op::ContainsFolded: {
        const auto *text = std::get_if<QString>(&v);
        const auto *query = std::get_if<QString>(&m_value);
        return text && query && text::foldedForSearch(*text).contains(*query);
    }
    case Op::Equal: return compareStoreValues(v, m_value) == 0 && store::isNull(v) == store::isNull(m_value);
    case Op::NotEqual: return !(compareStoreValues(v, m_value) == 0);
    default: break;
    }
    // Comparisons with NULL are never true in SQL.
    if (store::isNull(v) || store::isNull(m_value)) return false;
    int c = compareStoreValues(v, m_value);
    switch (m_op) {
    case Op::Less: return c < 0;
    case Op::LessOrEqual: return c <= 0;
    case Op::Greater: return c > 0;
    case Op::GreaterOrEqual: return c >= 0;
    default: return false;
    }
}

SortKey sortKeyOf(const PersistentModel &model, const std::vector<SortDescriptor> &sortBy) {
    SortKey key;
    for (const auto &s : sortBy) key.values.push_back(model.rawValue(model.entity().fieldIndex(s.field)));
    key.pk = model.persistentId();
    return key;
}

int compareInOrder(const PersistentModel &a, const SortKey &b, const std::vector<SortDescriptor> &sortBy,
                   const std::vector<int> &fields) {
    for (size_t i = 0; i < fields.size() && i < b.values.size(); ++i) {
        const StoreValue &x = a.rawValue(fields[i]);
        const StoreValue &y = b.values[i];
        const auto *tx = std::get_if<QString>(&x);
        const auto *ty = std::get_if<QString>(&y);
        int c = sortBy[i].natural && tx && ty ? naturalCompare(*tx, *ty) : compareStoreValues(x, y);
        if (c != 0) return sortBy[i].ascending ? c : -c;
    }
    const qint64 pk = a.persistentId();
    return pk < b.pk ? -1 : (pk > b.pk ? 1 : 0);
}

}  // namespace pellix::store
