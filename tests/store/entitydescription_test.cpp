// A store entity of every stored kind, declared the way later entities are: one description
// and typed accessors. It round-trips through a closed and reopened file of its own schema.
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/persistentmodel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pellix::store;

namespace {

// Has one field per stored kind, so a single object covers all the codecs. The constructor is
// public because both the description's factory and the tests build it with make_shared.
class Probe final : public PersistentModel {
public:
    // The enumerators are positions in the field list below and must keep its order: fBlob is 10
    // because "blob" is the eleventh entry. A field inserted in one place only would shift the
    // later accessors onto the wrong columns.
    enum Field { fId, fName, fCount, fMaybeCount, fFlag, fMaybeFlag, fRatio, fScale, fWhen, fMaybeWhen, fBlob, fTags, fMaybeTags, fPairs, fVector };

    static const EntityDescription &description() {
        // A function-local static, so all Probe objects share one description. The factory calls
        // the constructor, which calls description() again; that is fine because the lambda only
        // runs once the static is complete.
        static EntityDescription d{
            QStringLiteral("Probe"),
            {{QStringLiteral("id"), FieldKind::String},
             {QStringLiteral("name"), FieldKind::OptString},
             {QStringLiteral("count"), FieldKind::Int},
             {QStringLiteral("maybeCount"), FieldKind::OptInt},
             {QStringLiteral("flag"), FieldKind::Bool},
             {QStringLiteral("maybeFlag"), FieldKind::OptBool},
             {QStringLiteral("ratio"), FieldKind::Double},
             {QStringLiteral("scale"), FieldKind::Float},
             {QStringLiteral("when"), FieldKind::DateTime},
             {QStringLiteral("maybeWhen"), FieldKind::OptDateTime},
             {QStringLiteral("blob"), FieldKind::OptData, true},
             {QStringLiteral("tags"), FieldKind::StringList},
             {QStringLiteral("maybeTags"), FieldKind::OptStringList},
             {QStringLiteral("pairs"), FieldKind::StringMap},
             {QStringLiteral("vector"), FieldKind::FloatList}},
            [] { return std::make_shared<Probe>(); },
            fId,
        };
        return d;
    }
    // Gives a value to the non-optional fields and leaves the optional ones alone, which is how
    // they come to read as absent. The argument's type selects the codec, hence qint64(0) and 0.0f
    // in place of a bare 0.
    Probe() : PersistentModel(description()) {
        set(fId, QStringLiteral("P"));
        set(fCount, qint64(0));
        set(fFlag, false);
        set(fRatio, 0.0);
        set(fScale, 0.0f);
        set(fWhen, fromMicroseconds(0));
        set(fTags, QStringList{});
        set(fPairs, QMap<QString, QString>{});
        set(fVector, std::vector<float>{});
    }
    // Opens the inherited typed access to the tests by field number. T has to fit the field's
    // declared kind; nothing here checks it.
    template <class T>
    T value(int f) const { return get<T>(f); }
    template <class T>
    void put(int f, const T &v) { set(f, v); }
};

// The entity list takes non-const pointers while description() returns a const reference. The cast
// is allowed because the object behind it is a non-const static. finish() comes last, after the
// entities are in place.
const Schema &probeSchema() {
    static Schema s = [] {
        Schema s;
        s.version = 1;
        s.entities = {const_cast<EntityDescription *>(&Probe::description())};
        s.finish();
        return s;
    }();
    return s;
}

}  // namespace

TEST(EntityDescriptionTest, EveryKindRoundTripsThroughTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("probe.store"));
    // The first byte is zero, so without the length of 10 the array would be empty: 3 control
    // bytes, 6 letters and 0xff. That last byte is never valid UTF-8, so treating the data as text
    // would damage it.
    const QByteArray blob("\0\1\2binary\xff", 10);
    const std::vector<float> vector{1.5f, -0.0f, std::numeric_limits<float>::max(), 3e-38f};
    // Covers a slash, a quote that JSON must escape, a non-ASCII key and a null string as value.
    // Null and empty QStrings compare equal, so the last may return as either.
    const QMap<QString, QString> pairs{{QStringLiteral("k/1"), QStringLiteral("v\"1")}, {QStringLiteral("ü"), QString()}};
    {
        auto c = ModelContainer::open(path, probeSchema(), {});
        ASSERT_TRUE(c) << c.error().detail.toStdString();
        // Declared after the container, the context is destroyed before it at the closing brace,
        // and both are gone when the file is opened again.
        auto ctx = std::move(*(*c)->makeContext());
        auto full = std::make_shared<Probe>();
        full->put(Probe::fId, QStringLiteral("FULL"));
        full->put(Probe::fName, std::optional<QString>(QStringLiteral("name")));
        full->put(Probe::fCount, std::numeric_limits<qint64>::min());
        // A present 0, like the present false and the present empty list below, must stay distinct
        // from no value at all.
        full->put(Probe::fMaybeCount, std::optional<qint64>(0));
        full->put(Probe::fFlag, true);
        full->put(Probe::fMaybeFlag, std::optional<bool>(false));
        full->put(Probe::fRatio, 0.1 + 0.2);
        full->put(Probe::fScale, 2.5f);
        // One microsecond before the epoch: the count must keep its sign and not be rounded to 0.
        full->put(Probe::fWhen, fromMicroseconds(-1));
        full->put(Probe::fMaybeWhen, std::optional<Date>(fromMicroseconds(1'234'567)));
        full->put(Probe::fBlob, std::optional<QByteArray>(blob));
        full->put(Probe::fTags, QStringList{QStringLiteral("a"), QString()});
        full->put(Probe::fMaybeTags, std::optional<QStringList>(QStringList{}));
        full->put(Probe::fPairs, pairs);
        full->put(Probe::fVector, vector);
        ctx->insert(full);
        auto empty = std::make_shared<Probe>();
        // Only the id is changed, so this row shows what the untouched optional fields read as
        // after the trip.
        empty->put(Probe::fId, QStringLiteral("EMPTY"));
        ctx->insert(empty);
        ASSERT_TRUE(ctx->save());
    }
    auto c = ModelContainer::open(path, probeSchema(), {});
    ASSERT_TRUE(c);
    auto ctx = std::move(*(*c)->makeContext());
    auto full = liveModel<Probe>(*ctx, QStringLiteral("FULL"));
    auto empty = liveModel<Probe>(*ctx, QStringLiteral("EMPTY"));
    ASSERT_TRUE(full && empty);
    EXPECT_EQ(full->value<std::optional<QString>>(Probe::fName), std::optional<QString>(QStringLiteral("name")));
    EXPECT_EQ(full->value<qint64>(Probe::fCount), std::numeric_limits<qint64>::min());
    EXPECT_EQ(full->value<std::optional<qint64>>(Probe::fMaybeCount), std::optional<qint64>(0));
    EXPECT_TRUE(full->value<bool>(Probe::fFlag));
    EXPECT_EQ(full->value<std::optional<bool>>(Probe::fMaybeFlag), std::optional<bool>(false));
    EXPECT_EQ(full->value<double>(Probe::fRatio), 0.1 + 0.2);
    EXPECT_EQ(full->value<float>(Probe::fScale), 2.5f);
    EXPECT_EQ(toMicroseconds(full->value<Date>(Probe::fWhen)), -1);
    EXPECT_EQ(full->value<std::optional<Date>>(Probe::fMaybeWhen), std::optional<Date>(fromMicroseconds(1'234'567)));
    EXPECT_EQ(full->value<std::optional<QByteArray>>(Probe::fBlob), std::optional<QByteArray>(blob));
    EXPECT_EQ(full->value<QStringList>(Probe::fTags), (QStringList{QStringLiteral("a"), QString()}));
    EXPECT_EQ(full->value<std::optional<QStringList>>(Probe::fMaybeTags), std::optional<QStringList>(QStringList{}));
    EXPECT_EQ((full->value<QMap<QString, QString>>(Probe::fPairs)), pairs);
    auto v = full->value<std::vector<float>>(Probe::fVector);
    ASSERT_EQ(v.size(), vector.size());
    // Comparing the vectors alone would accept 0.0f in place of -0.0f, as the two are equal; the
    // sign bit tells them apart.
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(std::signbit(v[i]), std::signbit(vector[i]));
    EXPECT_EQ(v, vector);

    EXPECT_EQ(empty->value<std::optional<QString>>(Probe::fName), std::nullopt);
    EXPECT_EQ(empty->value<std::optional<qint64>>(Probe::fMaybeCount), std::nullopt);
    EXPECT_EQ(empty->value<std::optional<bool>>(Probe::fMaybeFlag), std::nullopt);
    EXPECT_EQ(empty->value<std::optional<Date>>(Probe::fMaybeWhen), std::nullopt);
    EXPECT_EQ(empty->value<std::optional<QByteArray>>(Probe::fBlob), std::nullopt);
    EXPECT_EQ(empty->value<std::optional<QStringList>>(Probe::fMaybeTags), std::nullopt);
    EXPECT_TRUE(empty->value<std::vector<float>>(Probe::fVector).empty());
    EXPECT_TRUE((empty->value<QMap<QString, QString>>(Probe::fPairs)).isEmpty());
}

TEST(EntityDescriptionTest, UndecodableStoredTextReadsAsEmpty) {
    struct Case {
        const char *text;
        bool listPresent;
    };
    // "[1,2]" is valid JSON but not a list of strings, so it gives no list at all, the same as
    // broken text or an object. Only the last case yields one.
    for (auto c : {Case{"not json", false}, Case{"[1,2]", false}, Case{"{\"a\":1}", false}, Case{"[\"x\"]", true}}) {
        StoreValue v = QString::fromLatin1(c.text);
        EXPECT_EQ(StoreCodec<std::optional<QStringList>>::decode(v).has_value(), c.listPresent) << c.text;
    }
    // Floats take 4 bytes each, so 3 bytes cannot be split into them and the result is empty, not
    // a partial read.
    EXPECT_TRUE(StoreCodec<std::vector<float>>::decode(QByteArray("abc")).empty()) << "not a whole number of floats";
}

TEST(EntityDescriptionTest, OptionalsReadAValueOfAnotherTypeByTheirOwnRule) {
    // Text and bytes read only their own type; numbers convert as the plain codecs do.
    EXPECT_EQ(StoreCodec<std::optional<QString>>::decode(StoreValue(qint64(5))), std::nullopt);
    // Text is not turned into bytes here, just as the number above is not turned into text. The
    // null string that follows is still a value of the right type, so it reads as present.
    EXPECT_EQ(StoreCodec<std::optional<QByteArray>>::decode(StoreValue(QStringLiteral("x"))), std::nullopt);
    EXPECT_EQ(StoreCodec<std::optional<QString>>::decode(StoreValue(QString())), std::optional<QString>(QString()));
    // Numbers do convert: 2.9 is cut to 2, and the integer 2 counts as true. Text is not parsed,
    // so "7" gives a present 0, neither 7 nor an absent value.
    EXPECT_EQ(StoreCodec<std::optional<qint64>>::decode(StoreValue(2.9)), std::optional<qint64>(2));
    EXPECT_EQ(StoreCodec<std::optional<qint64>>::decode(StoreValue(QStringLiteral("7"))), std::optional<qint64>(0));
    EXPECT_EQ(StoreCodec<std::optional<bool>>::decode(StoreValue(qint64(2))), std::optional<bool>(true));
    EXPECT_EQ(StoreCodec<std::optional<Date>>::decode(StoreValue(qint64(9))), std::optional<Date>(fromMicroseconds(9)));

    // In the other direction an absent optional becomes a null, while a present one is stored as
    // its plain type would be: true as the integer 1, a date as its signed microsecond count.
    EXPECT_TRUE(isNull(StoreCodec<std::optional<bool>>::encode(std::nullopt)));
    EXPECT_TRUE(isNull(StoreCodec<std::optional<QStringList>>::encode(std::nullopt)));
    EXPECT_EQ(StoreCodec<std::optional<bool>>::encode(true), StoreValue(qint64(1)));
    EXPECT_EQ(StoreCodec<std::optional<Date>>::encode(fromMicroseconds(-3)), StoreValue(qint64(-3)));
    EXPECT_EQ(StoreCodec<std::optional<QByteArray>>::encode(QByteArray("b")), StoreValue(QByteArray("b")));
}
