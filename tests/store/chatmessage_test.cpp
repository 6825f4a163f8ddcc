#include "store/chatattachment.h"
#include "store/chatmessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellix::store;

namespace {

std::shared_ptr<ChatMessage> at(const QString &id, qint64 us) {
    return ChatMessage::make(id, MessageRole::user, QString(), fromMicroseconds(us));
}

QStringList ids(const QList<std::shared_ptr<ChatMessage>> &list) {
    QStringList out;
    for (const auto &m : list) out << m->id();
    return out;
}

}  // namespace

TEST(ChatAttachmentTest, EncodesExactBytes) {
    struct Case {
        const char *name;
        QList<ChatAttachment> list;
        const char *json;
    };
    const std::vector<Case> cases{
        {"optionals left out", {ChatAttachment(QStringLiteral("A"), std::nullopt, QStringLiteral("image/png"), QStringLiteral("QUJD"))},
         R"([{"id":"A","mimeType":"image\/png","base64Data":"QUJD"}])"},
        {"all keys in declaration order",
         {ChatAttachment(QStringLiteral("B"), QStringLiteral("a/b.pdf"), QStringLiteral("application/pdf"), QStringLiteral("x+/="),
                         QStringLiteral("cHJl"))},
         R"([{"id":"B","fileName":"a\/b.pdf","mimeType":"application\/pdf","base64Data":"x+\/=","previewBase64":"cHJl"}])"},
        {"two in list order",
         {ChatAttachment(QStringLiteral("1"), std::nullopt, QStringLiteral("t"), QString()),
          ChatAttachment(QStringLiteral("2"), QStringLiteral("é"), QStringLiteral("t"), QString())},
         R"([{"id":"1","mimeType":"t","base64Data":""},{"id":"2","fileName":"é","mimeType":"t","base64Data":""}])"},
    };
    for (const auto &c : cases) {
        QString json = encodeAttachmentList(c.list);
        EXPECT_EQ(json.toUtf8(), QByteArray(c.json)) << c.name;
        EXPECT_EQ(decodeAttachmentList(json), c.list) << c.name;
    }
}

TEST(ChatAttachmentTest, DecodesStrictly) {
    struct Case {
        const char *json;
        int count;  // -1: the whole list fails
    };
    const std::vector<Case> cases{
        {R"([{"id":"A","fileName":null,"mimeType":"image/png","base64Data":""}])", 1},
        {R"([ { "base64Data" : "", "mimeType":"x", "id":"A", "extra": [1,2] } ])", 1},
        {R"([{"mimeType":"image/png","base64Data":""}])", -1},
        {R"([{"id":"A","mimeType":null,"base64Data":""}])", -1},
        {R"([{"id":1,"mimeType":"x","base64Data":""}])", -1},
        {R"([{"id":"A","mimeType":"x","base64Data":"","fileName":5}])", -1},
        {R"([{"id":"A","mimeType":"x","base64Data":""}, 3])", -1},
        {R"({"id":"A","mimeType":"x","base64Data":""})", -1},
        {"not json", -1},
        {"", -1},
        {"[]", 0},
    };
    for (const auto &c : cases) {
        auto strict = decodeAttachmentListStrict(QByteArray(c.json));
        if (c.count < 0) {
            EXPECT_FALSE(strict.has_value()) << c.json;
        } else {
            ASSERT_TRUE(strict.has_value()) << c.json;
            EXPECT_EQ(strict->size(), c.count) << c.json;
        }
        EXPECT_EQ(decodeAttachmentList(QString::fromUtf8(c.json)).size(), std::max(c.count, 0)) << c.json;
    }
    auto nullName = decodeAttachmentListStrict(R"([{"id":"A","fileName":null,"mimeType":"image\/png","base64Data":""}])");
    ASSERT_TRUE(nullName && nullName->size() == 1);
    EXPECT_EQ(nullName->front().fileName, std::nullopt);
    EXPECT_EQ(nullName->front().previewBase64, std::nullopt);
    EXPECT_EQ(nullName->front().mimeType, QStringLiteral("image/png"));
}

TEST(ChatAttachmentTest, IsImageIsACaseSensitivePrefix) {
    for (auto [mime, image] : {std::pair{"image/png", true}, std::pair{"Image/png", false}, std::pair{"image", false},
                               std::pair{"application/pdf", false}, std::pair{"image/", true}}) {
        EXPECT_EQ(ChatAttachment::make(std::nullopt, QString::fromLatin1(mime), QString()).isImage(), image) << mime;
    }
}

TEST(ChatAttachmentTest, LazyAttachmentsDecodesOnce) {
    const QString good = encodeAttachmentList({ChatAttachment(QStringLiteral("A"), std::nullopt, QStringLiteral("x"), QString())});
    for (auto [json, size] : {std::pair{std::optional<QString>(), 0}, std::pair{std::optional<QString>(QStringLiteral("{bad")), 0},
                              std::pair{std::optional<QString>(good), 1}}) {
        LazyAttachments lazy(json);
        EXPECT_EQ(lazy.decodeCount(), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(lazy.value().size(), size);
        EXPECT_EQ(lazy.decodeCount(), 1);
    }
}

TEST(ChatAttachmentTest, LazyAttachmentsDecodesOnceAcrossThreads) {
    QList<ChatAttachment> many;
    for (int i = 0; i < 200; ++i) many.append(ChatAttachment::make(std::nullopt, QStringLiteral("image/png"), QString(100, QLatin1Char('A'))));
    LazyAttachments lazy(encodeAttachmentList(many));
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            if (lazy.value().size() != many.size()) ++wrong;
        });
    for (auto &r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(lazy.decodeCount(), 1);
}

TEST(ChatMessageTest, InitialiserAndAttachmentsProperty) {
    auto plain = ChatMessage::make(QStringLiteral("M"), MessageRole::tool, QStringLiteral("c"), fromMicroseconds(5));
    EXPECT_EQ(plain->attachmentsJSON(), std::nullopt);
    EXPECT_TRUE(plain->attachments().isEmpty());
    EXPECT_EQ(plain->roleRaw(), QStringLiteral("tool"));
    EXPECT_FALSE(plain->isBookmarked());
    EXPECT_EQ(plain->thread(), nullptr);

    QList<ChatAttachment> one{ChatAttachment(QStringLiteral("A"), std::nullopt, QStringLiteral("image/png"), QStringLiteral("x"))};
    plain->setAttachments(one);
    EXPECT_EQ(plain->attachmentsJSON(), std::optional<QString>(encodeAttachmentList(one)));
    EXPECT_EQ(plain->attachments(), one);
    plain->setAttachments({});
    EXPECT_EQ(plain->attachmentsJSON(), std::nullopt);

    auto defaults = ChatMessage::make();
    EXPECT_EQ(defaults->id().size(), 36);
    EXPECT_EQ(defaults->id(), defaults->id().toUpper());
    EXPECT_EQ(defaults->role(), MessageRole::user);
    EXPECT_NE(ChatMessage::make()->id(), defaults->id());
}

TEST(ChatMessageTest, RoleFallsBackToUserWithoutRewriting) {
    struct Case {
        const char *raw;
        MessageRole role;
    };
    for (auto c : {Case{"system", MessageRole::system}, Case{"assistant", MessageRole::assistant}, Case{"tool", MessageRole::tool},
                   Case{"User", MessageRole::user}, Case{"", MessageRole::user}, Case{"robot", MessageRole::user}}) {
        auto m = ChatMessage::make();
        m->setRoleRaw(QString::fromLatin1(c.raw));
        EXPECT_EQ(m->role(), c.role) << c.raw;
        EXPECT_EQ(m->roleRaw(), QString::fromLatin1(c.raw));
    }
    auto m = ChatMessage::make();
    m->setRole(MessageRole::tool);
    EXPECT_EQ(m->roleRaw(), QStringLiteral("tool"));
}

TEST(ChatMessageTest, ImageAttachmentCountScansTheText) {
    struct Case {
        const char *name;
        std::optional<QString> json;
        int images;
    };
    const std::vector<Case> cases{
        {"nil", std::nullopt, 0},
        {"empty", QString(), 0},
        {"not json", QStringLiteral("garbage"), 0},
        {"escaped and plain slash", QStringLiteral(R"([{"mimeType":"image\/png"},{"mimeType":"image/jpeg"}])"), 2},
        {"pdf", QStringLiteral(R"([{"mimeType":"application\/pdf"}])"), 0},
        {"space after colon", QStringLiteral(R"([{"mimeType": "image/png"}])"), 0},
        {"capital I", QStringLiteral(R"([{"mimeType":"Image/png"}])"), 0},
        {"as written by the encoder",
         encodeAttachmentList({ChatAttachment::make(std::nullopt, QStringLiteral("image/png"), QStringLiteral("a")),
                               ChatAttachment::make(std::nullopt, QStringLiteral("image/gif"), QStringLiteral("b")),
                               ChatAttachment::make(std::nullopt, QStringLiteral("text/plain"), QStringLiteral("c"))}),
         2},
    };
    for (const auto &c : cases) {
        auto m = ChatMessage::make();
        m->setAttachmentsJSON(c.json);
        EXPECT_EQ(m->imageAttachmentCount(), c.images) << c.name;
        if (c.images == 0 && c.json && !c.json->contains(QLatin1String("image"))) {
            EXPECT_TRUE(m->attachments().isEmpty()) << c.name;
        }
    }
}

TEST(ChatMessageTest, CompactionMarkerIsPresenceOnly) {
    auto m = ChatMessage::make();
    EXPECT_FALSE(m->isCompactionMarker());
    m->setCompactionJSON(QString());
    EXPECT_TRUE(m->isCompactionMarker());
}

TEST(BranchSliceTest, CutsInCreationOrder) {
    auto a = at(QStringLiteral("a"), 30), b = at(QStringLiteral("b"), 10), c = at(QStringLiteral("c"), 20),
         tie = at(QStringLiteral("tie"), 20);
    QList<std::shared_ptr<ChatMessage>> input{a, b, c, tie};
    struct Case {
        const char *name;
        QList<std::shared_ptr<ChatMessage>> in;
        const char *upTo;
        std::optional<QStringList> expected;
    };
    const std::vector<Case> cases{
        {"empty", {}, "a", std::nullopt},
        {"missing id", input, "zz", std::nullopt},
        {"oldest", input, "b", QStringList{QStringLiteral("b")}},
        {"newest gives all sorted", input, "a", QStringList{"b", "c", "tie", "a"}},
        {"ties keep input order", input, "c", QStringList{"b", "c"}},
        {"ties keep input order reversed", {a, b, tie, c}, "tie", QStringList{"b", "tie"}},
    };
    for (const auto &cs : cases) {
        auto got = BranchSlice::messages(QString::fromLatin1(cs.upTo), cs.in);
        ASSERT_EQ(got.has_value(), cs.expected.has_value()) << cs.name;
        if (got) {
            EXPECT_EQ(ids(*got), *cs.expected) << cs.name;
        }
    }
}
