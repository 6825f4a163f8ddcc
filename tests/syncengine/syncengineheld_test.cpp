// A chat's deletion held and restored, and messages that meet their chat deleted, between devices
// on one account through the reference account server (syncenginepeerdevice.h).
#include "syncenginepeerdevice.h"

namespace {

constexpr qint64 hourMs = 3'600'000;

QString recordOf(SyncType type, const QString &entityId) {
    return sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(type), entityId);
}

// The chat's messages on the device, read afresh from its file, "id: text" in order of id;
// "(no chat)" when the chat is gone.
std::vector<std::string> chatOf(Device &d, const QString &chat) {
    auto ctx = std::move(*d.container->makeContext());
    auto rows = ctx->fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), chat)));
    if (!rows || rows->empty()) return {"(no chat)"};
    std::vector<std::string> out;
    for (const auto &m : rows->front()->allMessages()) out.push_back((m->id() + QStringLiteral(": ") + m->content()).toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> said(const QStringList &ids) {
    std::vector<std::string> out;
    for (const QString &id : ids) out.push_back((id + QStringLiteral(": said ") + id).toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> heldOn(Device &d) {
    std::vector<std::string> out;
    for (const auto &held : await(d.states->heldDeletions())) out.push_back(held.recordId.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

bool holds(Device &d, const QString &recordId) {
    const auto held = heldOn(d);
    return std::find(held.begin(), held.end(), recordId.toStdString()) != held.end();
}

void addMessage(Device &d, store::ChatThread &thread, const QString &id) {
    auto m = store::ChatMessage::make(id, store::MessageRole::user, QStringLiteral("said ") + id,
                                      store::fromMicroseconds(1'700'000'000'001'000 + qint64(thread.allMessages().size()) * 1000));
    thread.appendMessage(m);
    d.context->insert(m);
}

void addChat(Device &d, const QString &chat, const QStringList &messages) {
    auto t = store::ChatThread::make(chat, QStringLiteral("Trip"), store::fromMicroseconds(1'700'000'000'000'000),
                                     store::ThreadMode::singleChat, std::optional<QString>());
    d.context->insert(t);
    for (const QString &id : messages) addMessage(d, *t, id);
    ASSERT_TRUE(d.context->save().has_value());
}

// A message added on the device to its copy of the chat.
void addTo(Device &d, const QString &chat, const QString &id) {
    auto rows = d.context->fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), chat)));
    ASSERT_TRUE(rows && rows->size() == 1);
    addMessage(d, *rows->front(), id);
    ASSERT_TRUE(d.context->save().has_value());
}

void dropMessage(Device &d, const QString &id) {
    ASSERT_EQ(await(d.gateway->deleteEntity(SyncType::message, id)), SyncDeleteResult::gone);
}

// The user deletes the chat with the messages it has.
void dropChat(Device &d, const QString &chat) {
    QStringList ids;
    {
        auto ctx = std::move(*d.container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), chat)));
        ASSERT_TRUE(rows && rows->size() == 1);
        for (const auto &m : rows->front()->allMessages()) ids << m->id();
    }
    for (const QString &id : ids) ASSERT_NO_FATAL_FAILURE(dropMessage(d, id));
    ASSERT_EQ(await(d.gateway->deleteEntity(SyncType::thread, chat)), SyncDeleteResult::gone);
}

}  // namespace

// A chat of four messages on A and B (and C). Messages are deleted one by one first: on A, or one
// on A and one on B, or on a third device a day ahead of A or a day behind it; then A deletes the
// chat, and B restores it. The chat comes back on every device with exactly the messages it had
// when A deleted it, whether B took the chat's messages in the pull that took the chat or one
// before, and whether or not the server served every message's live version again meanwhile; each
// message deleted before stays deleted, and held for a restore of its own where it was taken.
struct HeldChatRow {
    const char *name;
    const char *firstDeleted;  // "A", "AB": one on A and one on B, "C": on a third device
    qint64 cAheadMs = 0;
    bool servedAgain = false;     // every message's first version served again before the restore
    bool chatTakenLater = false;  // the chat's own tombstone reaches B a cycle after its messages'
};
void PrintTo(const HeldChatRow &row, std::ostream *os) { *os << row.name; }

class SyncEngineHeldChat : public SyncEnginePeer, public ::testing::WithParamInterface<std::tuple<HeldChatRow, qint64>> {};

TEST_P(SyncEngineHeldChat, ARestoreBringsBackTheMessagesTheChatHadWhenDeleted) {
    const auto [row, bAheadMs] = GetParam();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(start);
    b->clock->setMs(start + bAheadMs);
    std::unique_ptr<Device> c;
    if (row.firstDeleted == std::string("C")) {
        c = std::make_unique<Device>(QStringLiteral("cccccccccccc"), peer.baseUrl(), token);
        c->clock->setMs(start + row.cAheadMs);
    }
    std::vector<Device *> all{a.get(), b.get()};
    if (c) all.push_back(c.get());
    const auto round = [&] {
        for (int twice = 0; twice < 2; ++twice)
            for (Device *d : all) EXPECT_EQ(endOf(d->cycle()), "done") << d->node.toStdString();
    };
    const QString chat = QStringLiteral("T");
    const QStringList messages{QStringLiteral("T-0"), QStringLiteral("T-1"), QStringLiteral("T-2"), QStringLiteral("T-3")};
    ASSERT_NO_FATAL_FAILURE(addChat(*a, chat, messages));
    round();
    for (Device *d : all) ASSERT_EQ(chatOf(*d, chat), said(messages));

    // Deleted one by one, each by its user, and synced everywhere.
    QStringList first{QStringLiteral("T-0")};
    if (row.firstDeleted == std::string("AB")) first << QStringLiteral("T-1");
    Device &firstDeleter = c ? *c : *a;
    ASSERT_NO_FATAL_FAILURE(dropMessage(firstDeleter, QStringLiteral("T-0")));
    if (first.size() == 2) {
        ASSERT_NO_FATAL_FAILURE(dropMessage(*b, QStringLiteral("T-1")));
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(endOf(firstDeleter.cycle()), "done");
        round();
    }
    QStringList left = messages;
    for (const QString &id : first) left.removeAll(id);
    for (Device *d : all) ASSERT_EQ(chatOf(*d, chat), said(left)) << d->node.toStdString();
    ASSERT_TRUE(holds(*b, recordOf(SyncType::message, QStringLiteral("T-0"))));

    const QString thread = recordOf(SyncType::thread, chat);
    ASSERT_NO_FATAL_FAILURE(dropChat(*a, chat));
    ASSERT_EQ(endOf(a->cycle()), "done");
    if (row.chatTakenLater) {
        hostile("hide", {{"id", thread.toStdString()}});
        ASSERT_EQ(endOf(b->cycle()), "done");
        ASSERT_EQ(chatOf(*b, chat), std::vector<std::string>{}) << "B took the chat's messages, not the chat";
        hostile("hide", {{"id", thread.toStdString()}, {"hidden", false}});
        hostile("replay", {{"id", thread.toStdString()}, {"version", peer.storedVersions(thread).back()}});
    }
    round();
    for (Device *d : all) ASSERT_EQ(chatOf(*d, chat), std::vector<std::string>{"(no chat)"}) << d->node.toStdString();
    if (row.servedAgain) {
        for (const QString &id : messages) {
            const QString record = recordOf(SyncType::message, id);
            hostile("replay", {{"id", record.toStdString()}, {"version", peer.storedVersions(record).front()}});
        }
        round();
        for (Device *d : all) ASSERT_EQ(chatOf(*d, chat), std::vector<std::string>{"(no chat)"}) << d->node.toStdString();
    }
    ASSERT_TRUE(holds(*b, thread));

    ASSERT_EQ(await(b->engine->restoreHeld(thread)), (std::expected<bool, SyncEngineError>(true)));
    EXPECT_EQ(chatOf(*b, chat), said(left));
    round();
    for (Device *d : all) {
        SCOPED_TRACE(d->node.toStdString());
        EXPECT_EQ(chatOf(*d, chat), said(left));
        EXPECT_EQ(await(d->states->pendingCount()), 0);
        EXPECT_FALSE(holds(*d, thread));
    }
    // Each message deleted before the chat is still held where it was taken, to restore alone.
    EXPECT_TRUE(holds(*b, recordOf(SyncType::message, QStringLiteral("T-0"))));
    if (first.size() == 2) {
        EXPECT_TRUE(holds(*a, recordOf(SyncType::message, QStringLiteral("T-1"))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SyncEngineHeldChat,
    ::testing::Combine(::testing::Values(HeldChatRow{"OneDeletedOnA", "A"}, HeldChatRow{"OneDeletedOnEach", "AB"},
                                         HeldChatRow{"OneDeletedOnA_ServedAgain", "A", 0, true},
                                         HeldChatRow{"OneDeletedOnEach_ServedAgain", "AB", 0, true},
                                         HeldChatRow{"OneDeletedOnA_ChatTakenACycleLater", "A", 0, false, true},
                                         HeldChatRow{"OneDeletedOnAThirdDevice23HoursAhead", "C", 23 * hourMs},
                                         HeldChatRow{"OneDeletedOnAThirdDevice23HoursBehind", "C", -23 * hourMs}),
                       ::testing::Values(23 * hourMs, -23 * hourMs)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) > 0 ? "_BClock23HoursAhead" : "_BClock23HoursBehind");
    });

namespace {

std::vector<std::string> parkedOn(Device &d) {
    std::vector<std::string> out;
    for (const auto &s : await(d.states->parked())) out.push_back(s.recordId.toStdString());
    return out;
}

}  // namespace

// A deletes a chat while B adds a message to it, B's clock a day ahead of A's or a day behind.
// Either B's message reaches the server first (synced before A syncs, or sent after B's pull
// missed A's deletion), and B takes the deletion over a chat whose messages are all sent: the chat
// is gone on both, nothing waits on A and nothing is pending; B holds the chat with the message,
// and its Restore brings both back everywhere. Or B's pull meets the deletion while its message is
// unsent: B keeps the chat, and both end with it and the new message.
enum class Met { messageFirst, messageSentAfterAMissedDeletion, deletionWhileUnsent };
class SyncEngineMessageUnderADeletedChat : public SyncEnginePeer, public ::testing::WithParamInterface<std::tuple<Met, qint64>> {};

TEST_P(SyncEngineMessageUnderADeletedChat, EndsClosedUnderTheDeletionOrWithTheChatKept) {
    const auto [met, bAheadMs] = GetParam();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(start);
    b->clock->setMs(start + bAheadMs);
    const QString chat = QStringLiteral("T");
    const QString thread = recordOf(SyncType::thread, chat);
    ASSERT_NO_FATAL_FAILURE(addChat(*a, chat, {QStringLiteral("T-0")}));
    ASSERT_EQ(endOf(a->cycle()), "done");
    ASSERT_EQ(endOf(b->cycle()), "done");
    ASSERT_EQ(chatOf(*b, chat), said({QStringLiteral("T-0")}));

    a->clock->advance(std::chrono::minutes(1));
    b->clock->advance(std::chrono::minutes(1));
    ASSERT_NO_FATAL_FAILURE(dropChat(*a, chat));
    ASSERT_NO_FATAL_FAILURE(addTo(*b, chat, QStringLiteral("T-new")));
    switch (met) {
    case Met::messageFirst:
        ASSERT_EQ(endOf(b->cycle()), "done");
        ASSERT_EQ(endOf(a->cycle()), "done");
        break;
    case Met::messageSentAfterAMissedDeletion: {
        ASSERT_TRUE(await(b->engine->pull(*b->ring)).has_value());
        ASSERT_EQ(endOf(a->cycle()), "done");
        ASSERT_TRUE(await(b->engine->scanLocal()).has_value());
        const auto pushed = await(b->engine->push(*b->ring));
        ASSERT_TRUE(pushed.has_value());
        ASSERT_EQ(pushed->pushed, 1);
        break;
    }
    case Met::deletionWhileUnsent:
        ASSERT_EQ(endOf(a->cycle()), "done");
        ASSERT_EQ(endOf(b->cycle()), "done");
        break;
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(endOf(a->cycle()), "done");
        EXPECT_EQ(endOf(b->cycle()), "done");
    }
    const auto kept = met == Met::deletionWhileUnsent ? said({QStringLiteral("T-new")}) : std::vector<std::string>{"(no chat)"};
    for (Device *d : {a.get(), b.get()}) {
        SCOPED_TRACE(d->node.toStdString());
        EXPECT_EQ(chatOf(*d, chat), kept);
        EXPECT_EQ(parkedOn(*d), std::vector<std::string>{});
        EXPECT_EQ(await(d->states->pendingCount()), 0);
    }
    if (met == Met::deletionWhileUnsent) return;

    // The chat as B held it, with the message B added, comes back on both.
    ASSERT_TRUE(holds(*b, thread));
    ASSERT_EQ(await(b->engine->restoreHeld(thread)), (std::expected<bool, SyncEngineError>(true)));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(endOf(b->cycle()), "done");
        EXPECT_EQ(endOf(a->cycle()), "done");
    }
    for (Device *d : {a.get(), b.get()}) {
        SCOPED_TRACE(d->node.toStdString());
        EXPECT_EQ(chatOf(*d, chat), said({QStringLiteral("T-0"), QStringLiteral("T-new")}));
        EXPECT_EQ(parkedOn(*d), std::vector<std::string>{});
        EXPECT_EQ(await(d->states->pendingCount()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SyncEngineMessageUnderADeletedChat,
    ::testing::Combine(::testing::Values(Met::messageFirst, Met::messageSentAfterAMissedDeletion, Met::deletionWhileUnsent),
                       ::testing::Values(23 * hourMs, -23 * hourMs)),
    [](const auto &info) {
        const Met met = std::get<0>(info.param);
        const std::string order = met == Met::messageFirst                      ? "MessageSyncedFirst"
                                  : met == Met::messageSentAfterAMissedDeletion ? "MessageSentAfterItsPullMissedTheDeletion"
                                                                                : "DeletionMetTheMessageUnsent";
        return order + (std::get<1>(info.param) > 0 ? "_BClock23HoursAhead" : "_BClock23HoursBehind");
    });

// A chat deleted on A, held on B and restored there: the restored messages reach A while the
// chat's restore does not (left out of the feed, or its deletion served again over it), also after
// the server served the chat's live version again before the restore, so that A wrote its deletion
// again under another tag. They wait for the chat, and come back with it.
class SyncEngineRestoredMessagesBeforeTheirChat : public SyncEnginePeer,
                                                 public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(SyncEngineRestoredMessagesBeforeTheirChat, WaitForTheChatAndComeWithIt) {
    const auto [deletionServedAgain, liveServedAgain] = GetParam();
    const QString chat = QStringLiteral("T");
    const QString thread = recordOf(SyncType::thread, chat);
    const QStringList messages{QStringLiteral("T-0"), QStringLiteral("T-1")};
    ASSERT_NO_FATAL_FAILURE(addChat(*a, chat, messages));
    ASSERT_EQ(endOf(a->cycle()), "done");
    ASSERT_EQ(endOf(b->cycle()), "done");
    ASSERT_NO_FATAL_FAILURE(dropChat(*a, chat));
    ASSERT_EQ(endOf(a->cycle()), "done");
    ASSERT_EQ(endOf(b->cycle()), "done");
    ASSERT_EQ(chatOf(*b, chat), std::vector<std::string>{"(no chat)"});
    if (liveServedAgain) {
        const QString tag = *a->state(SyncType::thread, chat)->etag;
        hostile("replay", {{"id", thread.toStdString()}, {"version", peer.storedVersions(thread).front()}});
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(endOf(a->cycle()), "done");
            EXPECT_EQ(endOf(b->cycle()), "done");
        }
        ASSERT_NE(a->state(SyncType::thread, chat)->etag, std::optional<QString>(tag)) << "A wrote its deletion again";
        ASSERT_EQ(chatOf(*a, chat), std::vector<std::string>{"(no chat)"});
        ASSERT_EQ(chatOf(*b, chat), std::vector<std::string>{"(no chat)"});
    }
    const int deletion = peer.storedVersions(thread).back();

    ASSERT_EQ(await(b->engine->restoreHeld(thread)), (std::expected<bool, SyncEngineError>(true)));
    ASSERT_EQ(endOf(b->cycle()), "done");
    if (deletionServedAgain) hostile("replay", {{"id", thread.toStdString()}, {"version", deletion}});
    else hostile("hide", {{"id", thread.toStdString()}});
    EXPECT_EQ(endOf(a->cycle()), "done");
    EXPECT_EQ(endOf(a->cycle()), "done");
    EXPECT_EQ(chatOf(*a, chat), std::vector<std::string>{"(no chat)"});
    // Closed under the chat's deletion held there, their text kept.
    std::vector<std::string> waiting;
    for (const QString &id : messages)
        if (const auto st = a->state(SyncType::message, id); st && st->status == SyncRecordState::Status::closed && st->parkedPlaintext)
            waiting.push_back(id.toStdString());
    EXPECT_EQ(waiting.size(), 2u) << "the restored messages wait for their chat";

    if (!deletionServedAgain) {
        hostile("hide", {{"id", thread.toStdString()}, {"hidden", false}});
        hostile("replay", {{"id", thread.toStdString()}, {"version", peer.storedVersions(thread).back()}});
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(endOf(b->cycle()), "done");
        EXPECT_EQ(endOf(a->cycle()), "done");
    }
    for (Device *d : {a.get(), b.get()}) {
        SCOPED_TRACE(d->node.toStdString());
        EXPECT_EQ(chatOf(*d, chat), said(messages));
        EXPECT_EQ(parkedOn(*d), std::vector<std::string>{});
        EXPECT_EQ(await(d->states->pendingCount()), 0);
    }

    // Come back, they stand as any live message: their first versions served again are replays,
    // never a deletion written again by the device where they waited.
    for (const QString &id : messages) {
        const QString record = recordOf(SyncType::message, id);
        hostile("replay", {{"id", record.toStdString()}, {"version", peer.storedVersions(record).front()}});
    }
    for (int i = 0; i < 2; ++i)
        for (Device *d : {a.get(), b.get()}) {
            SCOPED_TRACE(d->node.toStdString() + " after the messages' first versions were served again");
            EXPECT_EQ(endOf(d->cycle()), "done");
            EXPECT_EQ(chatOf(*d, chat), said(messages));
            for (const QString &id : messages) EXPECT_FALSE(d->state(SyncType::message, id)->deleted) << id.toStdString();
            EXPECT_EQ(await(d->states->conflicts()).size(), 0u);
        }
}

INSTANTIATE_TEST_SUITE_P(Feeds, SyncEngineRestoredMessagesBeforeTheirChat, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "DeletionServedAgain" : "ChatLeftOutOfTheFeed") +
                                    (std::get<1>(info.param) ? "_AfterTheLiveChatWasServedAgain" : "");
                         });

// B meets a chat's messages before the chat (the chat left out of its feed), among them T-1, which
// C added and A never met; A deletes the chat, and B takes the deletion before it ever held the
// chat, so it holds nothing to restore. The chat comes back from C: restored there (the deletion
// took T-1 there), or kept over the deletion for a message C had not sent yet (T-1 stays live
// there, never written again). B's clock is a day ahead or behind, C's hours ahead or days behind.
// Every device ends with the chat and what C holds of it, B showing what the others show (not T-1
// hidden at the very stamp the others show it under), nothing pending, nothing held.
class SyncEngineMessagesClosedBeforeTheirChat : public SyncEnginePeer,
                                               public ::testing::WithParamInterface<std::tuple<bool, qint64, qint64>> {};

TEST_P(SyncEngineMessagesClosedBeforeTheirChat, ComeBackWithTheChatFromElsewhere) {
    const auto [kept, bAheadMs, cAheadMs] = GetParam();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    Device c(QStringLiteral("cccccccccccc"), peer.baseUrl(), token);
    a->clock->setMs(start);
    b->clock->setMs(start + bAheadMs);
    c.clock->setMs(start + cAheadMs);
    const QString chat = QStringLiteral("T");
    const QString thread = recordOf(SyncType::thread, chat);
    ASSERT_NO_FATAL_FAILURE(addChat(*a, chat, {QStringLiteral("T-0")}));
    ASSERT_EQ(endOf(a->cycle()), "done");
    ASSERT_EQ(endOf(c.cycle()), "done");
    ASSERT_NO_FATAL_FAILURE(addTo(c, chat, QStringLiteral("T-1")));
    ASSERT_EQ(endOf(c.cycle()), "done");

    hostile("hide", {{"id", thread.toStdString()}});
    ASSERT_EQ(endOf(b->cycle()), "done");
    ASSERT_EQ(chatOf(*b, chat), std::vector<std::string>{"(no chat)"});

    ASSERT_NO_FATAL_FAILURE(dropChat(*a, chat));
    ASSERT_EQ(endOf(a->cycle()), "done");
    hostile("hide", {{"id", thread.toStdString()}, {"hidden", false}});
    hostile("replay", {{"id", thread.toStdString()}, {"version", peer.storedVersions(thread).back()}});
    ASSERT_EQ(endOf(b->cycle()), "done");
    ASSERT_EQ(chatOf(*b, chat), std::vector<std::string>{"(no chat)"});
    ASSERT_FALSE(holds(*b, thread));
    if (kept) ASSERT_NO_FATAL_FAILURE(addTo(c, chat, QStringLiteral("T-2")));
    std::vector<Device *> all{a.get(), b.get(), &c};
    for (int i = 0; i < 2; ++i)
        for (Device *d : {&c, a.get(), b.get()}) EXPECT_EQ(endOf(d->cycle()), "done") << d->node.toStdString();
    if (!kept) {
        for (Device *d : all) ASSERT_EQ(chatOf(*d, chat), std::vector<std::string>{"(no chat)"}) << d->node.toStdString();
        ASSERT_TRUE(holds(c, thread));
        ASSERT_EQ(await(c.engine->restoreHeld(thread)), (std::expected<bool, SyncEngineError>(true)));
    }
    for (int i = 0; i < 3; ++i)
        for (Device *d : all) EXPECT_EQ(endOf(d->cycle()), "done") << d->node.toStdString();
    const auto shown = kept ? said({QStringLiteral("T-1"), QStringLiteral("T-2")}) : said({QStringLiteral("T-0"), QStringLiteral("T-1")});
    for (Device *d : all) {
        SCOPED_TRACE(d->node.toStdString());
        EXPECT_EQ(chatOf(*d, chat), shown);
        EXPECT_EQ(await(d->states->pendingCount()), 0);
        EXPECT_EQ(parkedOn(*d), std::vector<std::string>{});
        EXPECT_FALSE(holds(*d, thread));
        // Only C's keep of the chat over the deletion is listed, there.
        std::vector<std::string> listed;
        for (const auto &k : await(d->states->conflicts()))
            listed.push_back(k.recordId.toStdString() + " " + SyncConflict::rawValue(k.kind).toStdString());
        std::vector<std::string> keptListed;
        if (kept && d == &c) keptListed.push_back(thread.toStdString() + " restored");
        EXPECT_EQ(listed, keptListed);
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, SyncEngineMessagesClosedBeforeTheirChat,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(23 * hourMs, -23 * hourMs),
                                            ::testing::Values(5 * hourMs, -3 * 24 * hourMs)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "KeptOnC" : "RestoredOnC") +
                                    (std::get<1>(info.param) > 0 ? "_BClock23HoursAhead" : "_BClock23HoursBehind") +
                                    (std::get<2>(info.param) > 0 ? "_CClock5HoursAhead" : "_CClock3DaysBehind");
                         });
