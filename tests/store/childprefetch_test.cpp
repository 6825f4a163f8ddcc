// Children read ahead for a page of parents: each parent's first look at its list takes the
// rows read in the one query, heavy fields included, and what the context changed since wins.
#include "storefixture.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/childprefetch.h"

using namespace pellix::store;
using namespace pellix::store::test;

namespace {

class ChildPrefetchTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        for (int t = 0; t < 3; ++t) {
            auto thread = ChatThread::make(QStringLiteral("T%1").arg(t), QStringLiteral("t"), Date(std::chrono::seconds(1000)),
                                           ThreadMode::singleChat, std::nullopt);
            context->insert(thread);
            // Thread 2 stays empty; the others get messages whose stored order differs from their ids'.
            for (int m = 0; t < 2 && m < 4; ++m) {
                auto message = ChatMessage::make(QStringLiteral("T%1-m%2").arg(t).arg(3 - m), MessageRole::user, QStringLiteral("c"),
                                                 Date(std::chrono::seconds(1000 + m)));
                message->setAttachmentsJSON(QStringLiteral("[\"T%1-%2\"]").arg(t).arg(m));
                context->insert(message);
                message->setThread(thread);
            }
        }
        ASSERT_TRUE(context->save().has_value());
        context = newContext();
    }

    std::vector<std::shared_ptr<ChatThread>> threads(ModelContext &in) {
        FetchDescriptor<ChatThread> byId;
        byId.sortBy = {SortDescriptor{QStringLiteral("id")}};
        auto all = in.fetch(byId);
        EXPECT_TRUE(all.has_value());
        return all ? *all : std::vector<std::shared_ptr<ChatThread>>{};
    }
    static QStringList listed(const ChatThread &t) {
        QStringList out;
        for (const auto &m : t.allMessages()) out << m->id() + QLatin1Char('=') + m->attachmentsJSON().value_or(QString());
        return out;
    }
    void setAttachmentsInFile(const QString &id, const QString &json) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray sql = QStringLiteral("UPDATE ChatMessage SET attachmentsJSON = '%1' WHERE id = '%2'").arg(json, id).toUtf8();
        EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
};

TEST_F(ChildPrefetchTest, ListsReadAheadEqualThoseReadOneByOneHeavyFieldsIncluded) {
    QList<QStringList> plain;
    {
        auto other = newContext();
        for (const auto &t : threads(*other)) plain << listed(*t);
    }
    ASSERT_EQ(plain.size(), 3);
    EXPECT_EQ(plain[0].size(), 4);
    EXPECT_TRUE(plain[2].isEmpty());

    auto page = threads(*context);
    std::vector<qint64> pks;
    for (const auto &t : page) pks.push_back(t->persistentId());
    auto ahead = PrefetchedChildren::read(*context, ChatThread::messagesRelationship(), pks, {ChatMessage::fAttachmentsJSON});
    ASSERT_TRUE(ahead.has_value());
    // The attachments were read with the rows: a change in the file afterwards is not asked for.
    setAttachmentsInFile(QStringLiteral("T0-m3"), QStringLiteral("[\"later\"]"));
    QList<QStringList> read;
    for (const auto &t : page) read << listed(*t);
    EXPECT_EQ(read, plain);
}

TEST_F(ChildPrefetchTest, WhatTheContextChangedSinceAndListsAfterTheHandleComeFromTheContextAndTheFile) {
    auto page = threads(*context);
    ASSERT_EQ(page.size(), 3u);
    {
        auto ahead = PrefetchedChildren::read(*context, ChatThread::messagesRelationship(), {page[0]->persistentId()}, {});
        ASSERT_TRUE(ahead.has_value());
        // Before thread 0 looks at its list: one of its messages is deleted, another moved to thread 2.
        auto byId = [&](const QString &id) {
            auto found = context->fetch(FetchDescriptor<ChatMessage>(Predicate::equal(QStringLiteral("id"), id)));
            EXPECT_TRUE(found && found->size() == 1);
            return found && !found->empty() ? found->front() : nullptr;
        };
        auto gone = byId(QStringLiteral("T0-m3"));
        auto moved = byId(QStringLiteral("T0-m2"));
        ASSERT_TRUE(gone && moved);
        context->remove(gone);
        moved->setThread(page[2]);
        QStringList ids;
        for (const auto &m : page[0]->allMessages()) ids << m->id();
        EXPECT_EQ(ids, (QStringList{QStringLiteral("T0-m1"), QStringLiteral("T0-m0")}));
    }
    // Thread 1 was not read ahead, and no handle lives now: its list is the file's.
    setAttachmentsInFile(QStringLiteral("T1-m3"), QStringLiteral("[\"later\"]"));
    EXPECT_EQ(listed(*page[1]).front(), QStringLiteral("T1-m3=[\"later\"]"));
}

}  // namespace
