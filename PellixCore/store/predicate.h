#pragma once

#include "store/storevalue.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

struct EntityDescription;
class PersistentModel;

// A condition over an entity's stored properties. It runs as SQL with every value bound as a
// parameter, and the same condition is evaluated in memory over unsaved changes.
class Predicate {
public:
    enum class Op { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, IsNull, IsNotNull, And, Or, Not, ContainsFolded, In };

    static Predicate equal(const QString &field, StoreValue value) { return compare(field, Op::Equal, std::move(value)); }
    static Predicate notEqual(const QString &field, StoreValue value) { return compare(field, Op::NotEqual, std::move(value)); }
    static Predicate compare(const QString &field, Op op, StoreValue value);
    static Predicate isNull(const QString &field);
    static Predicate isNotNull(const QString &field);
    static Predicate allOf(std::vector<Predicate> parts);
    static Predicate anyOf(std::vector<Predicate> parts);
    static Predicate negate(Predicate p);
    // The text field holds query, ignoring case and diacritics (text::foldedForSearch), as
    // user-visible search compares; an absent text holds nothing. The store evaluates it with
    // the SQL function pellix_fold and the folded query bound.
    static Predicate containsFolded(const QString &field, const QString &query);
    // The field equals one of the values (an empty list holds for nothing). The list is bound
    // as one JSON array, so its length is not bounded by SQLite's parameter count; texts and
    // integers only.
    static Predicate in(const QString &field, std::vector<StoreValue> values);

    Op op() const { return m_op; }

    // SQL for a WHERE clause, with its bound values appended to binds; false when a field
    // is not a property of the entity.
    bool toSql(const EntityDescription &entity, QString &sql, std::vector<StoreValue> &binds) const;
    // The same test over an object's current values.
    bool matches(const PersistentModel &model) const;

private:
    static Predicate combined(Op op, std::vector<Predicate> parts);

    Op m_op = Op::Equal;
    QString m_field;
    StoreValue m_value;
    std::vector<StoreValue> m_values;  // of In
    std::vector<Predicate> m_parts;
};

// SQLite's order of two column values (NULL first, numbers, text by UTF-8 bytes, blobs).
int compareStoreValues(const StoreValue &a, const StoreValue &b);

struct SortDescriptor {
    QString field;
    bool ascending = true;
    // Texts in the "localized standard" order (naturalCompare) instead of by bytes.
    bool natural = false;
};

// A row's place in a sort order: the values of the sort fields, then its pk.
struct SortKey {
    std::vector<StoreValue> values;
    qint64 pk = 0;
};

// The place of an object in the order of sortBy, for FetchSpec::after.
SortKey sortKeyOf(const PersistentModel &model, const std::vector<SortDescriptor> &sortBy);
// a against b in the order of sortBy (pk last, ascending); the fields are indexes of the entity.
int compareInOrder(const PersistentModel &a, const SortKey &b, const std::vector<SortDescriptor> &sortBy,
                   const std::vector<int> &fields);

// What a fetch asks for. Without a sort order, rows come in insertion order.
struct FetchSpec {
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortBy;
    std::optional<int> fetchLimit;
    // Rows of the order to skip; the file still walks past each of them, so long reads page
    // with `after` instead.
    std::optional<qint64> fetchOffset;
    // Only rows after this place in the order of sortBy (pk breaking ties): the next page of a
    // long read costs the same at the end of a table as at its start.
    std::optional<SortKey> after;
    bool includePendingChanges = true;
};

template <class T>
struct FetchDescriptor : FetchSpec {
    FetchDescriptor() = default;
    explicit FetchDescriptor(Predicate p, std::vector<SortDescriptor> sort = {}) {
        predicate = std::move(p);
        sortBy = std::move(sort);
    }
};

}  // namespace pellix::store
