#include "storefixture.h"

#include "store/chatthread.h"
#include "store/modelliveness.h"
#include "store/writehook.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

namespace {

QString text(const std::vector<StoreValue> &values) {
    QStringList out;
    for (const auto &v : values) {
        if (const auto *i = std::get_if<qint64>(&v)) out << QString::number(*i);
        else if (const auto *s = std::get_if<QString>(&v)) out << *s;
        else out << QStringLiteral("null");
    }
    return QLatin1Char('[') + out.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Watches the tokens and model of messages; each save's writes become one line. It writes a row
// of its own in the save's transaction, and can be told to fail.
struct RecordingHook final : WriteHook {
    std::vector<WriteWatch> watched{{&ChatMessage::description(), {ChatMessage::fPromptTokens, ChatMessage::fProviderModel}}};
    QStringList saves;
    int committed = 0;
    bool fail = false;

    struct Observer final : WriteObserver {
        RecordingHook &hook;
        explicit Observer(RecordingHook &h) : hook(h) {}
        std::expected<void, QString> willCommit(sqlite3 *db, const std::vector<RowWrite> &writes) override {
            QStringList line;
            for (const auto &w : writes)
                line << (w.before.empty() ? QStringLiteral("+") : w.after.empty() ? QStringLiteral("-") : QStringLiteral("~"))
                            + text(w.before) + text(w.after);
            hook.saves << line.join(QLatin1Char(' '));
            if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS HookSide (n); INSERT INTO HookSide VALUES (1)", nullptr, nullptr,
                             nullptr) != SQLITE_OK)
                return std::unexpected(QString::fromUtf8(sqlite3_errmsg(db)));
            if (hook.fail) return std::unexpected(QStringLiteral("refused"));
            return {};
        }
        void didCommit(const std::vector<RowWrite> &) override { ++hook.committed; }
    };

    const std::vector<WriteWatch> &watches() const override { return watched; }
    std::unique_ptr<WriteObserver> makeObserver() override { return std::make_unique<Observer>(*this); }
};

std::shared_ptr<ChatMessage> priced(const QString &id, qint64 tokens) {
    return ChatMessage::make(id, MessageRole::assistant, QStringLiteral("x"), currentDate(), QStringLiteral("openai"),
                             QStringLiteral("gpt-5"), std::nullopt, std::nullopt, tokens);
}

}  // namespace

class WriteHookTest : public StoreFixture {
protected:
    std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
};

TEST_F(WriteHookTest, ReportsEveryWriteOfTheWatchedFieldsWithTheFilesValues) {
    auto thread = ChatThread::make(QStringLiteral("T"), QStringLiteral("t"), currentDate(), ThreadMode::singleChat, std::nullopt);
    context->insert(thread);
    auto m1 = priced(QStringLiteral("m1"), 5);
    thread->appendMessage(m1);
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(hook->saves.isEmpty()) << "nothing registered yet";

    auto registration = container->addWriteHook(hook);
    auto m2 = priced(QStringLiteral("m2"), 7);
    thread->appendMessage(m2);
    ASSERT_TRUE(context->save());
    m1->setContent(QStringLiteral("not watched"));
    ASSERT_TRUE(context->save());
    m1->setPromptTokens(9);
    ASSERT_TRUE(context->save());
    context->remove(m2);
    ASSERT_TRUE(context->save());
    EXPECT_EQ(hook->saves, QStringList({QStringLiteral("+[][7,gpt-5]"), QStringLiteral("~[5,gpt-5][9,gpt-5]"),
                                        QStringLiteral("-[7,gpt-5][]")}));

    // Another container on the file, whose context never loaded the thread's messages:
    // the ones the file deletes with the thread are reported too, as the file held them.
    hook->saves.clear();
    thread->appendMessage(priced(QStringLiteral("m3"), 3));
    ASSERT_TRUE(context->save());
    auto other = ModelContainer::open(path);
    ASSERT_TRUE(other);
    auto otherContext = std::move(*(*other)->makeContext());
    auto again = liveThread(*otherContext, QStringLiteral("T"));
    ASSERT_TRUE(again);
    otherContext->remove(again);
    ASSERT_TRUE(otherContext->save());
    EXPECT_EQ(hook->saves, QStringList({QStringLiteral("+[][3,gpt-5]"), QStringLiteral("-[9,gpt-5][] -[3,gpt-5][]")}));
    EXPECT_EQ(hook->committed, 5);

    registration.reset();
    auto later = ChatThread::make(QStringLiteral("U"), QStringLiteral("u"), currentDate(), ThreadMode::singleChat, std::nullopt);
    context->insert(later);
    later->appendMessage(priced(QStringLiteral("m4"), 1));
    ASSERT_TRUE(context->save());
    EXPECT_EQ(hook->saves.size(), 2) << "the registration is gone";
}

TEST_F(WriteHookTest, AFailingObserverRollsTheWholeSaveBack) {
    auto registration = container->addWriteHook(hook);
    auto thread = ChatThread::make(QStringLiteral("T"), QStringLiteral("t"), currentDate(), ThreadMode::singleChat, std::nullopt);
    context->insert(thread);
    thread->appendMessage(priced(QStringLiteral("m1"), 5));
    hook->fail = true;
    auto saved = context->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, StoreError::Code::saveFailed);
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage"), 0);
    EXPECT_EQ(rawInt("SELECT count(*) FROM sqlite_schema WHERE name = 'HookSide'"), 0) << "its own writes went too";
    EXPECT_EQ(hook->committed, 0);

    hook->fail = false;
    ASSERT_TRUE(context->save()) << "the change stayed pending";
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage"), 1);
    EXPECT_EQ(rawInt("SELECT count(*) FROM HookSide"), 1);
    EXPECT_EQ(hook->committed, 1);
}
