// Two devices on one account through the reference account server (syncenginepeerdevice.h).
#include "syncenginepeerdevice.h"

namespace {


const SyncCycleResult doneWith(int pulled, int pushed) {
    SyncCycleResult r;
    r.pulled = pulled;
    r.pushed = pushed;
    return r;
}

// After a pull that kept the prompts of its first pages: the next cycle reads exactly the rest
// and ends with every prompt applied with its own content and nothing to push.
void expectTheRestPulled(Device &device, int total, int kept) {
    EXPECT_EQ(device.cycle(), doneWith(total - kept, 0));
    const auto held = device.prompts();
    ASSERT_EQ(held.size(), size_t(total));
    for (int i = 0; i < total; ++i) EXPECT_EQ(held.at(QStringLiteral("p%1").arg(i)), QStringLiteral("Plan: text %1").arg(i)) << i;
    EXPECT_EQ(*await(device.states->syncedCountChecked()), total);
    EXPECT_EQ(await(device.states->pendingCount()), 0);
}

}  // namespace

TEST_F(SyncEnginePeer, CreatesEditsAndDeletesReachTheOtherDevice) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("first"));
    a->addThread(QStringLiteral("T"), QStringLiteral("hello"));
    EXPECT_EQ(a->cycle(), doneWith(0, 3));
    EXPECT_EQ(a->paces, 2);  // between writes, none before the first
    EXPECT_TRUE((*await(a->states->metaChecked(SyncMetaKey::lastSuccess))).has_value());

    EXPECT_EQ(b->cycle(), doneWith(3, 0));
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("first"));
    EXPECT_TRUE(b->exists<store::ChatThread>(QStringLiteral("T")));
    EXPECT_TRUE(b->exists<store::ChatMessage>(QStringLiteral("T-m")));
    EXPECT_EQ(b->cycle(), doneWith(0, 0));  // nothing new either way
    EXPECT_EQ(a->cycle(), doneWith(3, 0));  // its own writes come back once, already applied
    EXPECT_EQ(a->engine->conflictCount(), 0);

    b->editPrompt(QStringLiteral("p"), QStringLiteral("second"));
    EXPECT_EQ(b->cycle(), doneWith(0, 1));
    EXPECT_EQ(a->cycle(), doneWith(1, 0));
    EXPECT_EQ(a->promptContent(QStringLiteral("p")), QStringLiteral("second"));

    a->dropPrompt(QStringLiteral("p"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    EXPECT_TRUE(a->state(SyncType::prompt, QStringLiteral("p"))->deleted);
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
    EXPECT_FALSE(b->prompt(QStringLiteral("p")));
    EXPECT_EQ(b->cycle(), doneWith(0, 0));  // the deletion is not pushed back

    // The first write of a record is create-only, later ones carry the known tag.
    const auto puts = peer.requests(putRoute(SyncType::prompt, QStringLiteral("p")));
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(header(puts[0], "If-None-Match"), QStringLiteral("*"));
    EXPECT_FALSE(header(puts[0], "If-Match"));
    EXPECT_TRUE(header(puts[1], "If-Match"));
}

TEST_F(SyncEnginePeer, TheFeedCursorRestartsOnceAndAWipedAccountBlocks) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("first"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("other"));
    EXPECT_EQ(a->cycle(), doneWith(0, 2));
    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    ASSERT_TRUE(cursor);

    // Expired with no key bundle left: the account's data was deleted elsewhere.
    ASSERT_TRUE(peer.control(QStringLiteral("sync/expire-cursors"), text::Json::object()));
    fault(QStringLiteral("GET /v1/sync/key-bundle"), {{"status", 404}, {"code", "not_found"}});
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::blocked(SyncBlock::wiped));
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursor);

    // With a bundle the whole feed is read again, once; the bundle's tag is kept.
    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    const auto tag = *await(b->states->metaChecked(SyncMetaKey::keyBundleEtag));
    EXPECT_TRUE(tag && tag->startsWith(QStringLiteral("kb1-")));

    // Expired twice in one pull: the second is the server's error.
    fault(QStringLiteral("GET /v1/sync/changes"), {{"status", 410}, {"code", "cursor_expired"}, {"count", 2}});
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::retryLater(2000));

    // Everything deleted on the server but the bundle: the full read finds nothing, and what
    // this device held as synced is written again.
    (void)await(a->api->deleteAllSynced(true));
    const auto restarted = b->cycle();
    EXPECT_EQ(restarted, doneWith(0, 2));
    EXPECT_EQ(peer.requests(putRoute(SyncType::prompt, QStringLiteral("q"))).size(), 2u);
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->promptContent(QStringLiteral("q")), QStringLiteral("other"));
}

// The feed's word on the key bundle in its three states, and an account deleted elsewhere: a tag
// is kept, a page that says nothing keeps it, a changed tag whose bundle is under a key the ring
// holds is kept, and a page that says there is none removes it and stops the cycle.
TEST_F(SyncEnginePeer, TheKeyBundlesTagInItsThreeStatesAndAnAccountDeletedElsewhere) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("first"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
    const auto first = await(b->api->getKeyBundle());
    ASSERT_TRUE(first);
    auto stored = [&] { return *await(b->states->metaChecked(SyncMetaKey::keyBundleEtag)); };
    EXPECT_EQ(stored(), first->etag);
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    ASSERT_TRUE(cursor);

    auto scriptedPage = [&](const char *bundleMember) {
        const std::string body = std::string(R"({"records":[],"nextCursor":")") + cursor->toStdString() + R"(","hasMore":false)" +
                                 bundleMember + "}";
        fault(QStringLiteral("GET /v1/sync/changes"),
              {{"status", 200}, {"body", body}, {"headers", {{"Content-Type", "application/json"}}}});
    };
    // The bundle changes on the server, sealed again under a new phrase with the same key; a
    // page that says nothing of it keeps the tag known.
    const auto resealed = await(a->api->putKeyBundle(QStringLiteral("k1"), QStringLiteral("BAUG"), first->etag));
    ASSERT_NE(resealed.etag, first->etag);
    scriptedPage("");
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    EXPECT_EQ(stored(), first->etag);
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    EXPECT_EQ(stored(), resealed.etag);

    // Told there is none, from a cursor: nothing of this device is written after it.
    b->addPrompt(QStringLiteral("q"), QStringLiteral("unsent"));
    scriptedPage(R"(,"keyBundleEtag":null)");
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::blocked(SyncBlock::wiped));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursor);
    EXPECT_TRUE(peer.requests(putRoute(SyncType::prompt, QStringLiteral("q"))).empty());

    // Everything deleted with the bundle: the cursor expires and finds no bundle behind it.
    (void)await(a->api->deleteAllSynced(false));
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::blocked(SyncBlock::wiped));
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("first"));
}

// Another device deleted everything, bundle and all, before this one ever pulled: the feed read
// from its start says there is no bundle, and nothing of this device is written to the account.
TEST_F(SyncEnginePeer, ADeviceThatNeverPulledWritesNothingToADeletedAccount) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("from a"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    (void)await(a->api->deleteAllSynced(false));

    b->addPrompt(QStringLiteral("q"), QStringLiteral("from b"));
    const auto wiped = b->cycle();
    EXPECT_EQ(wiped.outcome, SyncOutcome::blocked(SyncBlock::wiped));
    EXPECT_EQ(wiped.pushed, 0);
    EXPECT_TRUE(peer.requests(putRoute(SyncType::prompt, QStringLiteral("q"))).empty());
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), std::nullopt);
    EXPECT_FALSE((*await(b->states->metaChecked(SyncMetaKey::lastSuccess))).has_value());

    // The device that had pulled finds its cursor expired and no bundle behind it; both keep
    // their own rows.
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::blocked(SyncBlock::wiped));
    EXPECT_EQ(a->promptContent(QStringLiteral("p")), QStringLiteral("from a"));
    EXPECT_EQ(b->promptContent(QStringLiteral("q")), QStringLiteral("from b"));
}

// Another device's finished rotation on an account with no records yet: a device still on the
// replaced key learns of it from the bundle's tag alone, writes nothing under that key, and asks
// again each cycle until its ring holds the new one.
TEST_F(SyncEnginePeer, ARotationElsewhereStopsADeviceOnTheReplacedKeyBeforeItWrites) {
    EXPECT_EQ(a->cycle(), doneWith(0, 0));
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto first = await(a->api->getKeyBundle());
    ASSERT_TRUE(first);
    auto storedTag = [](Device &d) { return *await(d.states->metaChecked(SyncMetaKey::keyBundleEtag)); };
    EXPECT_EQ(storedTag(*b), first->etag);

    a->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k2"), k2Key}});
    const auto rotated = await(a->api->putKeyBundle(QStringLiteral("k2"), QStringLiteral("BAUG"), first->etag));
    EXPECT_EQ(a->cycle(), doneWith(0, 0));
    EXPECT_EQ(storedTag(*a), rotated.etag);

    b->addPrompt(QStringLiteral("q"), QStringLiteral("from b"));
    const QString bundleRoute = QStringLiteral("GET /v1/sync/key-bundle");
    for (int round = 0; round < 2; ++round) {
        const auto asked = peer.requests(bundleRoute).size();
        const auto blocked = b->cycle();
        EXPECT_EQ(blocked.outcome, SyncOutcome::blocked(SyncBlock::keyChanged)) << round;
        EXPECT_EQ(blocked.pushed, 0) << round;
        EXPECT_EQ(peer.requests(bundleRoute).size(), asked + 1) << round;
        EXPECT_EQ(storedTag(*b), first->etag) << round;
    }
    EXPECT_TRUE(peer.requests(putRoute(SyncType::prompt, QStringLiteral("q"))).empty());

    // With the new key joined to its ring it writes under that key, which the rotated device reads.
    b->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    EXPECT_EQ(b->cycle(), doneWith(0, 1));
    EXPECT_EQ(storedTag(*b), rotated.etag);
    EXPECT_EQ(b->state(SyncType::prompt, QStringLiteral("q"))->keyId, QStringLiteral("k2"));
    EXPECT_EQ(a->cycle(), doneWith(1, 0));
    EXPECT_EQ(a->promptContent(QStringLiteral("q")), QStringLiteral("from b"));
}

TEST_F(SyncEnginePeer, ServerRefusalsOfAWriteAreClassified) {
    b->addPrompt(QStringLiteral("p"), QStringLiteral("body"));
    ASSERT_TRUE(await(b->engine->scanLocal()).has_value());
    const QString route = putRoute(SyncType::prompt, QStringLiteral("p"));
    using Result = SyncEngine::SyncPushResult;
    struct Case {
        const char *name;
        text::Json fault;
        Result result;
        std::optional<SyncRecordState::Status> refused;
    };
    const Case cases[] = {
        {"429 after 0 s", {{"status", 429}, {"code", "rate_limited"}, {"retryAfter", "0"}}, {0, {}, 1000, false}, {}},
        {"429 with no delay", {{"status", 429}, {"code", "rate_limited"}}, {0, {}, 30000, false}, {}},
        {"429 after two hours", {{"status", 429}, {"code", "rate_limited"}, {"retryAfter", "7200"}}, {0, {}, 3'600'000, false}, {}},
        {"422 naming HLC", {{"status", 422}, {"code", "validation_error"}, {"details", {{"fields", {{{"path", "record.HLC"}}}}}}},
         {0, SyncBlock::clockWrong, {}, false}, {}},
        {"422 naming another field", {{"status", 422}, {"code", "validation_error"}, {"details", {{"fields", {{{"path", "type"}}}}}}},
         {0, {}, {}, false}, SyncRecordState::Status::rejected},
        {"413", {{"status", 413}, {"code", "payload_too_large"}}, {0, {}, {}, false}, SyncRecordState::Status::tooLarge},
        {"quota", {{"status", 403}, {"code", "quota_exceeded"}}, {0, SyncBlock::quotaFull, {}, false}, {}},
        {"module off", {{"status", 503}, {"code", "module_disabled"}}, {0, SyncBlock::serverOff, {}, false}, {}},
        {"503", {{"status", 503}, {"code", "upstream_error"}}, {0, {}, 2000, false}, {}},
        // A 401 is sent once more with a fresh token: refused again, the account wants a sign-in.
        {"401", {{"status", 401}, {"code", "unauthenticated"}, {"count", 2}}, {0, SyncBlock::signedOut, {}, false}, {}},
        {"dropped", {{"status", 200}, {"closeAfterBytes", 3}}, {0, {}, 2000, false}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto before = b->state(SyncType::prompt, QStringLiteral("p"));
        ASSERT_TRUE(before && before->pendingOp == SyncRecordState::Op::upsert);
        fault(route, c.fault);
        const auto pushed = await(b->engine->push(*b->ring));
        ASSERT_TRUE(pushed.has_value());
        EXPECT_EQ(*pushed, c.result);
        auto after = *b->state(SyncType::prompt, QStringLiteral("p"));
        if (c.refused) {
            EXPECT_EQ(after.status, *c.refused);
            EXPECT_EQ(after.pendingOp, SyncRecordState::Op::none);
            EXPECT_EQ(after.rejectedHash, before->pendingHash);
            EXPECT_EQ(after.attempts, before->attempts + 1);
            after.pendingOp = SyncRecordState::Op::upsert;  // pending again for the next case
            after.status = SyncRecordState::Status::ok;
            after.rejectedHash.reset();
            ASSERT_TRUE(await(b->states->upsertChecked(after)).has_value());
        } else {
            EXPECT_EQ(after.pendingOp, SyncRecordState::Op::upsert);
            EXPECT_EQ(after.etag, std::nullopt);
        }
    }
    EXPECT_EQ(b->paces, 0);  // one record a pass: nothing to pace
    const auto written = await(b->engine->push(*b->ring));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->pushed, 1);
}

TEST_F(SyncEnginePeer, PushOrderAndTheSizeLimitOfAPlaintext) {
    // The plaintext's size is the row's canonical text with what the version supersedes (a first
    // write's: a stamp and one writer, of fixed widths); the content fills it to the byte.
    a->addPrompt(QStringLiteral("fits"), QString());
    a->addPrompt(QStringLiteral("over"), QString());
    const qint64 ms = a->clock->nowMs();
    const auto history = sync::SyncVersion().writtenBy(a->node, sync::Hlc{ms, 0, a->node}).json();
    const auto historyBytes = text::SyncJSON::object({{sync::SyncVersion::member, history}}).canonicalBytes().size() - 1;
    auto sizeOf = [&](const QString &id) {
        auto row = await(a->gateway->readChecked(SyncType::prompt, id));
        return text::SyncJSON::object((*row)->row).canonicalBytes().size() + historyBytes;
    };
    a->editPrompt(QStringLiteral("fits"), QString(1'048'535 - sizeOf(QStringLiteral("fits")), QLatin1Char('x')));
    a->editPrompt(QStringLiteral("over"), QString(1'048'536 - sizeOf(QStringLiteral("over")), QLatin1Char('x')));
    ASSERT_EQ(sizeOf(QStringLiteral("fits")), 1'048'535);
    a->addThread(QStringLiteral("T"), QStringLiteral("hi"));

    EXPECT_EQ(a->cycle(), doneWith(0, 4));
    EXPECT_EQ(a->state(SyncType::prompt, QStringLiteral("over"))->status, SyncRecordState::Status::tooLarge);
    EXPECT_TRUE(peer.requests(putRoute(SyncType::prompt, QStringLiteral("over"))).empty());
    ASSERT_EQ(peer.requests(putRoute(SyncType::prompt, QStringLiteral("fits"))).size(), 1u);
    EXPECT_EQ(b->cycle(), doneWith(3, 0));
    EXPECT_EQ(b->promptContent(QStringLiteral("fits"))->size(), a->promptContent(QStringLiteral("fits"))->size());

    // By type: the thread, the prompt, then the thread's message.
    const auto log = peer.requests();
    std::vector<QString> order;
    for (const auto &r : log)
        if (r.at("method").get<std::string>() == "PUT" && r.at("path").get<std::string>().starts_with("/v1/sync/records/"))
            order.push_back(QString::fromStdString(r.at("path").get<std::string>()));
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(QStringLiteral("PUT ") + order[0], putRoute(SyncType::thread, QStringLiteral("T")));
    EXPECT_EQ(QStringLiteral("PUT ") + order[1], putRoute(SyncType::prompt, QStringLiteral("fits")));
    EXPECT_EQ(QStringLiteral("PUT ") + order[2], putRoute(SyncType::message, QStringLiteral("T-m")));

    // A dropped connection on the third record: two pushed, then a retry.
    for (const char *id : {"r1", "r2", "r3", "r4"}) {  // noted one after another: pushed in that order
        a->addPrompt(QString::fromLatin1(id), QStringLiteral("x"));
        await(a->engine->noteLocalChanges());
        a->clock->advance(std::chrono::milliseconds(5));
    }
    fault(putRoute(SyncType::prompt, QStringLiteral("r3")), {{"status", 200}, {"closeAfterBytes", 3}});
    const auto dropped = a->cycle();
    EXPECT_EQ(dropped.outcome, SyncOutcome::retryLater(2000));
    EXPECT_EQ(dropped.pushed, 2);
}

TEST_F(SyncEnginePeer, AStaleTagIsReadBackAndResolvedInTheNextRound) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("base"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    EXPECT_EQ(b->cycle(), doneWith(1, 0));

    // Both edit; a's write lands first, b's meets the new tag, reads it back and loses or wins by stamp.
    b->clock->advance(std::chrono::milliseconds(10));
    b->editPrompt(QStringLiteral("p"), QStringLiteral("from b"));
    ASSERT_TRUE(await(b->engine->scanLocal()).has_value());
    a->clock->advance(std::chrono::milliseconds(1000));
    a->editPrompt(QStringLiteral("p"), QStringLiteral("from a"));
    EXPECT_EQ(a->cycle(), doneWith(1, 1));  // its first write comes back with it
    const auto pass = await(b->engine->push(*b->ring));
    ASSERT_TRUE(pass.has_value());
    EXPECT_EQ(pass->pushed, 0);
    EXPECT_TRUE(pass->again);
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("from a"));  // the later stamp wins
    EXPECT_EQ(b->engine->conflictCount(), 1);

    // Refused every round: the cycle gives up after three, not done while the edit waits, and
    // is tried again soon.
    b->editPrompt(QStringLiteral("p"), QStringLiteral("again"));
    const QString route = putRoute(SyncType::prompt, QStringLiteral("p"));
    const auto before = peer.requests(route).size();
    fault(route, {{"status", 412}, {"code", "precondition_failed"}, {"count", 3}});
    const auto result = b->cycle();
    EXPECT_EQ(result.outcome, SyncOutcome::retryLater(SyncEngine::backoffBaseMs));
    EXPECT_EQ(result.unsent, 1);
    EXPECT_EQ(result.pushed, 1);  // only the conflict copy made above
    EXPECT_EQ(peer.requests(route).size() - before, 3u);
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}

// A branched chat pushed while another device's newer version of one of its messages is read
// back in the middle of the push: that version moves the message later in time, so the message
// pushed after it in the same pass hangs below the parent the chat now gives it.
TEST_F(SyncEnginePeer, AMessageReadBackInsideAPushMovesThePointersOfTheMessagesAfterIt) {
    const qint64 t0 = 1'700'000'000'000;
    auto thread = store::ChatThread::make(QStringLiteral("C"), QStringLiteral("Trip"), store::fromMicroseconds(t0 * 1000),
                                          store::ThreadMode::singleChat, std::optional<QString>());
    a->context->insert(thread);
    struct Row {
        const char *id;
        store::MessageRole role;
        qint64 ms;
        std::optional<int> variant;  // the ordinal in the one variant set
    };
    const Row rows[] = {{"U1", store::MessageRole::user, 1000, {}},   {"R1a", store::MessageRole::assistant, 2000, 0},
                        {"R1b", store::MessageRole::assistant, 3000, 1}, {"U2", store::MessageRole::user, 4000, {}},
                        {"R2", store::MessageRole::assistant, 5000, {}}};
    for (const auto &r : rows) {
        auto m = store::ChatMessage::make(QString::fromLatin1(r.id), r.role, QStringLiteral("answer"),
                                          store::fromMicroseconds((t0 + r.ms) * 1000));
        if (r.variant) {
            m->setVariantSetId(QStringLiteral("S"));
            m->setVariantOrdinal(*r.variant);
        }
        thread->appendMessage(m);
        a->context->insert(m);
    }
    ASSERT_TRUE(a->context->save().has_value());
    EXPECT_EQ(a->cycle(), doneWith(0, 6));
    EXPECT_EQ(b->cycle(), doneWith(6, 0));

    auto message = [&](const char *id, const char *role, const char *content, qint64 ms) {
        return SyncRow{{"id", text::SyncJSON::string(id)}, {"threadId", text::SyncJSON::string("C")},
                       {"roleRaw", text::SyncJSON::string(role)}, {"content", text::SyncJSON::string(content)},
                       {"createdAt", text::SyncJSON::integer(t0 + ms)}};
    };
    // a streams more onto the last answer, then asks again; b streams further, later, and its
    // answer now stands after a's question.
    EXPECT_EQ(await(a->gateway->apply(SyncType::message, message("R2", "assistant", "answer more", 5000), {})),
              SyncApplyResult::applied);
    await(a->engine->noteLocalChanges());
    a->clock->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(await(a->gateway->apply(SyncType::message, message("X", "user", "and then?", 6000), {})), SyncApplyResult::applied);
    await(a->engine->noteLocalChanges());
    b->clock->advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(await(b->gateway->apply(SyncType::message, message("R2", "assistant", "answer more and more", 7000), {})),
              SyncApplyResult::applied);
    EXPECT_EQ(b->cycle(), doneWith(0, 1));
    // Out of the feed: a meets b's version only through its write's read-back.
    const auto r2 = sync::SyncRecordIds::forEntity(QStringLiteral("message"), QStringLiteral("R2"));
    hostile("hide", {{"id", r2.toStdString()}});

    const auto pushed = a->cycle();
    EXPECT_EQ(pushed, doneWith(6, 1));  // its first writes come back; one write: the question (its answer merged into b's)
    EXPECT_EQ(peer.requests(putRoute(SyncType::message, QStringLiteral("R2"))).size(), 3u);  // made, a's, b's
    auto r2Here = await(a->gateway->readChecked(SyncType::message, QStringLiteral("R2")));
    ASSERT_TRUE(r2Here && *r2Here);
    EXPECT_EQ(syncstore::SyncRowRead::string("content", (*r2Here)->row), QStringLiteral("answer more and more"));

    // The question's record: below U2, as a's chat now stands, not below the answer it preceded.
    const auto tree = syncstore::SyncTreeBoundary::chatContext(await(a->gateway->treeRows(QStringLiteral("C"))));
    ASSERT_TRUE(tree.branched);
    ASSERT_EQ(tree.links.value(QStringLiteral("X")).parentId, QStringLiteral("U2"));
    const auto x = await(a->api->getRecord(sync::SyncRecordIds::forEntity(QStringLiteral("message"), QStringLiteral("X"))));
    ASSERT_TRUE(x && x->ciphertext);
    const auto plain = sync::SyncRecordCodec::openBase64(*a->ring->recordKey(x->keyId), x->id, x->type, int(x->schemaVersion),
                                                         x->keyId, x->hlc, *x->ciphertext);
    ASSERT_TRUE(plain.has_value());
    const auto parsed = text::SyncJSON::parse(*plain);
    ASSERT_TRUE(parsed && parsed->isObject());
    EXPECT_EQ(syncstore::SyncRowRead::string("parentId", parsed->asObject()), QStringLiteral("U2"));
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(a->engine->conflictCount(), 0);

    hostile("hide", {{"id", r2.toStdString()}, {"hidden", false}});
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_TRUE(b->exists<store::ChatMessage>(QStringLiteral("X")));
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}

// The wall clock two days ahead: the server refuses the stamp. Once the clock is right the
// change is stamped afresh and the device's clock starts again from the wall clock.
TEST_F(SyncEnginePeer, AWrongClockBlocksUntilItIsRight) {
    const qint64 right = a->clock->nowMs();
    a->clock->setMs(right + 2 * 86'400'000LL);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("body"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::blocked(SyncBlock::clockWrong));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::blocked(SyncBlock::clockWrong));

    a->clock->setMs(right + 1000);
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    const auto written = a->state(SyncType::prompt, QStringLiteral("p"));
    ASSERT_TRUE(written && written->hlc);
    EXPECT_LE(sync::Hlc::parse(*written->hlc)->ms, right + 1000);
    EXPECT_LE(a->engine->hlcClock()->state().first, right + 1000);
    EXPECT_EQ(*await(a->states->metaChecked(SyncMetaKey::hlcL)), QString::number(a->engine->hlcClock()->state().first));
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
}

TEST_F(SyncEnginePeer, CycleEdges) {
    // No ring: nothing is asked of the server.
    a->ring.reset();
    const auto asked = peer.requests().size();
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::blocked(SyncBlock::signedOut));
    EXPECT_EQ(await(a->engine->fetchUnapplied({SyncType::prompt})), 0);
    EXPECT_EQ(await(a->engine->migrateToCurrentKey()), -1);
    EXPECT_EQ(peer.requests().size(), asked);
    a->ring = b->ring;

    // Stopped before the pull.
    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = await(a->engine->runCycle(stop.get_token()));
    EXPECT_EQ(cancelled, [] {
        SyncCycleResult r;
        r.outcome = SyncOutcome::retryLater(2000);
        return r;
    }());

    // A record under a key this device lacks: blocked, nothing pushed, no success noted.
    a->ring = a->ring->rotated(QStringLiteral("k2"), k2Key);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("new key"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    b->addPrompt(QStringLiteral("q"), QStringLiteral("waits"));
    const auto blocked = b->cycle();
    EXPECT_EQ(blocked.outcome, SyncOutcome::blocked(SyncBlock::keyChanged));
    EXPECT_EQ(blocked.pushed, 0);
    EXPECT_FALSE((*await(b->states->metaChecked(SyncMetaKey::lastSuccess))).has_value());
    b->ring = a->ring;
    EXPECT_EQ(b->cycle(), doneWith(0, 1));  // the record's etag is known; fetched again below
    EXPECT_FALSE(b->prompt(QStringLiteral("p")));
    EXPECT_EQ(await(b->engine->fetchUnapplied({SyncType::prompt})), 1);
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("new key"));

    // A library that cannot be read mid-cycle: tried again later, the failure noted.
    b->gateway->setFetchFault([](const QString &) -> std::optional<QString> { return QStringLiteral("disk I/O error"); });
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::retryLater(2000));
    EXPECT_TRUE((*await(b->states->metaChecked(SyncMetaKey::lastError))).has_value());
    b->gateway->setFetchFault({});
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_FALSE((*await(b->states->metaChecked(SyncMetaKey::lastError))).has_value());
}

TEST_F(SyncEnginePeer, ACategoryOffKeepsRecordsUnappliedUntilFetched) {
    b->categories.remove(sync::SyncCategory::chats);
    a->addThread(QStringLiteral("T"), QStringLiteral("hello"));
    EXPECT_EQ(a->cycle(), doneWith(0, 2));
    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    EXPECT_FALSE(b->exists<store::ChatThread>(QStringLiteral("T")));
    EXPECT_FALSE(b->state(SyncType::thread, QStringLiteral("T"))->applied);

    b->categories.insert(sync::SyncCategory::chats);
    EXPECT_EQ(await(b->engine->fetchUnapplied({SyncType::thread, SyncType::message})), 2);
    EXPECT_TRUE(b->exists<store::ChatThread>(QStringLiteral("T")));
    EXPECT_TRUE(b->exists<store::ChatMessage>(QStringLiteral("T-m")));
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
}

TEST_F(SyncEnginePeer, KeyMigrationAfterARotation) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("two"));
    EXPECT_EQ(a->cycle(), doneWith(0, 2));
    EXPECT_EQ(b->cycle(), doneWith(2, 0));

    // Only k2 in the ring: the states under k1 cannot be moved, nothing is asked.
    a->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k2"), k2Key}});
    const auto gets = peer.requests().size();
    EXPECT_EQ(await(a->engine->migrateToCurrentKey()), 2);
    EXPECT_EQ(peer.requests().size(), gets);

    a->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    b->ring = a->ring;
    a->paces = 0;
    EXPECT_EQ(await(a->engine->migrateToCurrentKey()), 0);
    EXPECT_EQ(a->paces, 2);
    EXPECT_EQ(a->state(SyncType::prompt, QStringLiteral("p"))->keyId, QStringLiteral("k2"));
    const auto copy = await(a->api->getRecord(sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p"))));
    EXPECT_EQ(copy->keyId, QStringLiteral("k2"));
    EXPECT_EQ(copy->hlc, *a->state(SyncType::prompt, QStringLiteral("p"))->hlc);
    EXPECT_EQ(await(a->engine->migrateToCurrentKey()), 0);  // nothing left under k1

    // The other device sees the same writes re-sealed: only tags and key ids move.
    const auto hash = b->state(SyncType::prompt, QStringLiteral("p"))->syncedHash;
    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    EXPECT_EQ(b->state(SyncType::prompt, QStringLiteral("p"))->keyId, QStringLiteral("k2"));
    EXPECT_EQ(b->state(SyncType::prompt, QStringLiteral("p"))->syncedHash, hash);
    EXPECT_EQ(b->engine->conflictCount(), 0);
    // The server's copy already under k2: b's state takes its key id and tag without a write.
    const auto puts = peer.requests(putRoute(SyncType::prompt, QStringLiteral("p"))).size();
    auto stale = *b->state(SyncType::prompt, QStringLiteral("p"));
    stale.keyId = QStringLiteral("k1");
    stale.etag = QStringLiteral("old");
    ASSERT_TRUE(await(b->states->upsertChecked(stale)).has_value());
    EXPECT_EQ(await(b->engine->migrateToCurrentKey()), 0);
    EXPECT_EQ(b->state(SyncType::prompt, QStringLiteral("p"))->etag, copy->etag);
    EXPECT_EQ(peer.requests(putRoute(SyncType::prompt, QStringLiteral("p"))).size(), puts);
}

// A deletion is sealed under a key as a live record is: moved with the rest, it still deletes on a
// device that then holds the new key alone.
TEST_F(SyncEnginePeer, KeyMigrationSealsDeletionsAgain) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("two"));
    EXPECT_EQ(a->cycle(), doneWith(0, 2));
    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    a->dropPrompt(QStringLiteral("p"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    const QString id = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p"));
    const auto before = await(a->api->getRecord(id));
    ASSERT_TRUE(before && before->deleted);
    ASSERT_EQ(before->keyId, QStringLiteral("k1"));

    a->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    EXPECT_EQ(await(a->engine->migrateToCurrentKey()), 0);
    EXPECT_TRUE(await(a->states->onOlderKeyChecked(QStringLiteral("k2")))->empty());
    const auto after = await(a->api->getRecord(id));
    ASSERT_TRUE(after && after->deleted);
    EXPECT_EQ(after->keyId, QStringLiteral("k2"));
    EXPECT_EQ(after->hlc, before->hlc);
    EXPECT_EQ(a->state(SyncType::prompt, QStringLiteral("p"))->etag, after->etag);
    EXPECT_EQ(await(a->engine->migrateToCurrentKey()), 0);  // nothing left under k1

    // The ring trimmed to the new key: the deletion opens, and the prompt goes.
    b->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k2"), k2Key}});
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->prompt(QStringLiteral("p")), nullptr);
    EXPECT_EQ(b->promptContent(QStringLiteral("q")), QStringLiteral("two"));
    EXPECT_TRUE(b->state(SyncType::prompt, QStringLiteral("p"))->deleted);
}

// A version sealed under the old key that the device changing the key never held (written before
// the change reached its writer, or kept out of the feed while the others moved theirs) opens on
// no device once the rings keep the new key alone. Its holder, taking the new key, writes it again
// under its own stamp, and the others then read it: a live version and a deletion alike.
TEST_F(SyncEnginePeer, AVersionHeldUnderALostKeyIsWrittenAgainUnderTheNewOne) {
    const sync::SyncKeyring newOnly = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k2"), k2Key}});
    a->addPrompt(QStringLiteral("gone"), QStringLiteral("before"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
    a->addPrompt(QStringLiteral("p"), QStringLiteral("under k1"));
    a->dropPrompt(QStringLiteral("gone"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    const QString live = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p"));
    const QString deleted = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("gone"));
    const auto liveBefore = await(a->api->getRecord(live));
    const auto deletedBefore = await(a->api->getRecord(deleted));
    ASSERT_TRUE(liveBefore && deletedBefore && deletedBefore->deleted);
    ASSERT_EQ(liveBefore->keyId, QStringLiteral("k1"));
    ASSERT_EQ(deletedBefore->keyId, QStringLiteral("k1"));

    // Both take the new key alone: b cannot open either version, and keeps what it held.
    b->ring = newOnly;
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::blocked(SyncBlock::keyChanged));
    EXPECT_FALSE(b->prompt(QStringLiteral("p")));
    EXPECT_EQ(b->promptContent(QStringLiteral("gone")), QStringLiteral("before"));
    a->ring = newOnly;
    EXPECT_TRUE(await(a->engine->fetchUnapplied({SyncType::prompt})).has_value());
    EXPECT_EQ(a->cycle().pushed, 2);
    for (const auto &[id, before] : {std::pair(live, liveBefore), std::pair(deleted, deletedBefore)}) {
        const auto after = await(a->api->getRecord(id));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->keyId, QStringLiteral("k2")) << id.toStdString();
        EXPECT_EQ(after->hlc, before->hlc) << id.toStdString();
        EXPECT_EQ(after->deleted, before->deleted) << id.toStdString();
    }
    EXPECT_TRUE(await(a->states->onOlderKeyChecked(QStringLiteral("k2")))->empty());

    EXPECT_TRUE(await(b->engine->fetchUnapplied({SyncType::prompt})).has_value());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("under k1"));
    EXPECT_EQ(b->prompt(QStringLiteral("gone")), nullptr);
    EXPECT_EQ(b->engine->conflictCount(), 0);
    EXPECT_EQ(a->cycle().pushed, 0);
}

// A held version the server serves in a form this device does not open: the form, the status it
// leaves, and whether the forged one keeps the held version's stamp.
struct UnopenedForm {
    const char *name;
    const char *field;  // altered on the server's copy, or none
    text::Json value;
    SyncRecordState::Status status;
    bool stampMoved;  // stamped ten years behind as well
};

void PrintTo(const UnopenedForm &form, std::ostream *os) { *os << form.name; }

class SyncEngineHeldServedUnopened : public SyncEnginePeer, public ::testing::WithParamInterface<UnopenedForm> {
protected:
    // a holds prompt p under k1; the server then serves it in the form, and a meets that.
    void holdAndForge() {
        const UnopenedForm &form = GetParam();
        a->addPrompt(QStringLiteral("p"), QStringLiteral("under k1"));
        ASSERT_EQ(a->cycle(), doneWith(0, 1));
        held = await(a->api->getRecord(QString::fromStdString(recordId("p"))));
        ASSERT_TRUE(held);
        if (form.field) hostile("alter", {{"id", recordId("p")}, {"field", form.field}, {"value", form.value}});
        if (form.stampMoved) {
            auto stamp = *sync::Hlc::parse(held->hlc);
            stamp.ms -= 3653LL * 86'400'000;
            hostile("alter", {{"id", recordId("p")}, {"field", "hlc"}, {"value", stamp.encode().toStdString()}});
        }
        (void)a->cycle();
        const auto state = a->state(SyncType::prompt, QStringLiteral("p"));
        ASSERT_TRUE(state);
        ASSERT_EQ(state->status, form.status);
        ASSERT_EQ(state->hlc, held->hlc);
        ASSERT_EQ(state->keyId, QStringLiteral("k1"));
    }
    std::optional<sync::SyncRemoteRecord> held;
};

// The device changing the key holds the version, and the server serves another form of it: the
// version is not moved yet and stays listed under the old key, so the ring keeps that key until
// the server serves the version again and it is moved.
TEST_P(SyncEngineHeldServedUnopened, TheKeyChangeWaitsForTheVersionHeld) {
    holdAndForge();
    if (HasFatalFailure()) return;
    a->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    EXPECT_EQ(await(a->engine->migrateToCurrentKey()), 1);
    EXPECT_EQ(await(a->states->onOlderKeyChecked(QStringLiteral("k2")))->size(), 1u);

    hostile("replay", {{"id", recordId("p")}, {"version", 1}});
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(await(a->engine->migrateToCurrentKey()), 0);
    EXPECT_TRUE(await(a->states->onOlderKeyChecked(QStringLiteral("k2")))->empty());
    const auto moved = await(a->api->getRecord(QString::fromStdString(recordId("p"))));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->keyId, QStringLiteral("k2"));
    EXPECT_EQ(moved->hlc, held->hlc);
}

// The device holding the version takes the new key alone while the server serves another form of
// it: the version may be the last left anywhere, and goes out again under its own stamp.
TEST_P(SyncEngineHeldServedUnopened, ItsHolderTakingTheNewKeyAloneWritesItAgain) {
    holdAndForge();
    if (HasFatalFailure()) return;
    const sync::SyncKeyring newOnly = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k2"), k2Key}});
    a->ring = newOnly;
    EXPECT_TRUE(await(a->engine->fetchUnapplied({SyncType::prompt})).has_value());
    EXPECT_EQ(a->cycle().pushed, 1);
    const auto after = await(a->api->getRecord(QString::fromStdString(recordId("p"))));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->keyId, QStringLiteral("k2"));
    EXPECT_EQ(after->hlc, held->hlc);
    EXPECT_TRUE(await(a->states->onOlderKeyChecked(QStringLiteral("k2")))->empty());

    b->ring = newOnly;
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("under k1"));
    EXPECT_EQ(a->cycle().pushed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SyncEngineHeldServedUnopened,
    ::testing::Values(UnopenedForm{"KeyIdNoDeviceHolds", "keyId", "k9", SyncRecordState::Status::unreadableKey, false},
                      UnopenedForm{"KeyIdOfAnotherForm", "keyId", "key1", SyncRecordState::Status::foreign, false},
                      UnopenedForm{"SchemaNoDeviceReads", "schemaVersion", 2, SyncRecordState::Status::unsupported, true},
                      UnopenedForm{"TypeNoDeviceKnows", "type", "note", SyncRecordState::Status::foreign, false},
                      UnopenedForm{"TypeNoDeviceKnowsStampedBehind", "type", "note", SyncRecordState::Status::foreign, true},
                      UnopenedForm{"StampTheSealDoesNotBind", nullptr, nullptr, SyncRecordState::Status::unverified, true}),
    [](const auto &info) { return std::string(info.param.name); });

// What a server that lies can and cannot do: every altered record is refused and changes nothing;
// a deletion carries nothing to check, so a forged one deletes (the protocol's limit).
TEST_F(SyncEnginePeer, AHostileServerIsRefused) {
    for (const char *id : {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"})
        a->addPrompt(QString::fromLatin1(id), QStringLiteral("from a ") + QString::fromLatin1(id));
    EXPECT_EQ(a->cycle(), doneWith(0, 9));
    EXPECT_EQ(b->cycle(), doneWith(9, 0));
    auto tagOf = [&](const char *id) { return b->state(SyncType::prompt, QString::fromLatin1(id))->lastError; };

    // Swapped ciphertexts, each changed clear field: the tag does not match.
    hostile("swap", {{"a", recordId("p1")}, {"b", recordId("p2")}});
    hostile("alter", {{"id", recordId("p3")}, {"field", "type"}, {"value", "memory"}});
    hostile("alter", {{"id", recordId("p4")}, {"field", "schemaVersion"}, {"value", 0}});
    hostile("alter", {{"id", recordId("p5")}, {"field", "id"}, {"value", recordId("elsewhere")}});
    const auto refused = b->cycle();
    EXPECT_EQ(refused.outcome, SyncOutcome::done());
    EXPECT_EQ(refused.unverified, 5);
    for (const char *id : {"p1", "p2", "p3", "p4"}) EXPECT_EQ(tagOf(id), QStringLiteral("TAG_MISMATCH")) << id;
    EXPECT_EQ((*await(b->states->stateChecked(QString::fromStdString(recordId("elsewhere")))))->lastError,
              QStringLiteral("TAG_MISMATCH"));
    for (const char *id : {"p1", "p2", "p3", "p4", "p5"})
        EXPECT_EQ(b->promptContent(QString::fromLatin1(id)), QStringLiteral("from a ") + QString::fromLatin1(id));
    EXPECT_FALSE(b->prompt(QStringLiteral("elsewhere")));

    // A stamp a year ahead on a record that does not open leaves the clock where it was.
    const auto clockBefore = b->engine->hlcClock()->state();
    const QString yearAhead = sync::Hlc{b->clock->nowMs() + 365LL * 86'400'000, 0, QStringLiteral("linux-ffffffffffff")}.encode();
    hostile("alter", {{"id", recordId("p6")}, {"field", "hlc"}, {"value", yearAhead.toStdString()}});
    const auto ahead = b->cycle();
    EXPECT_EQ(ahead.unverified, 1);
    EXPECT_FALSE(ahead.skewDetected);
    EXPECT_EQ(b->engine->hlcClock()->state(), clockBefore);
    EXPECT_EQ(tagOf("p6"), QStringLiteral("TAG_MISMATCH"));

    // An earlier version served again: a replay, nothing changes.
    a->editPrompt(QStringLiteral("p7"), QStringLiteral("edited"));
    EXPECT_EQ(a->cycle().pushed, 1);
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    ASSERT_EQ(b->promptContent(QStringLiteral("p7")), QStringLiteral("edited"));
    hostile("replay", {{"id", recordId("p7")}, {"version", 1}});
    const auto replayed = b->cycle();
    EXPECT_EQ(replayed.replaysIgnored, 1);
    EXPECT_EQ(b->promptContent(QStringLiteral("p7")), QStringLiteral("edited"));

    // A fetch answered with another record is refused.
    b->categories.remove(sync::SyncCategory::agents);
    a->editPrompt(QStringLiteral("p8"), QStringLiteral("held back"));
    EXPECT_EQ(a->cycle().pushed, 1);
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    b->categories.insert(sync::SyncCategory::agents);
    hostile("misdirect", {{"id", recordId("p8")}, {"answer", recordId("p9")}});
    bool refusedFetch = false;
    try {
        (void)await(b->engine->fetchUnapplied({SyncType::prompt}));
    } catch (const account::PlusAPIError &e) {
        refusedFetch = e.kind() == account::PlusAPIError::Kind::malformedResponse;
    }
    EXPECT_TRUE(refusedFetch);
    EXPECT_EQ(b->promptContent(QStringLiteral("p8")), QStringLiteral("from a p8"));
    EXPECT_FALSE(b->state(SyncType::prompt, QStringLiteral("p8"))->applied);
    hostile("misdirect", {{"id", recordId("p8")}});
    EXPECT_TRUE(await(b->engine->fetchUnapplied({SyncType::prompt})).has_value());
    EXPECT_EQ(b->promptContent(QStringLiteral("p8")), QStringLiteral("held back"));

    // A record left out of a full read is written again.
    hostile("hide", {{"id", recordId("p9")}});
    ASSERT_TRUE(peer.control(QStringLiteral("sync/expire-cursors"), text::Json::object()));
    const auto putsBefore = peer.requests(putRoute(SyncType::prompt, QStringLiteral("p9"))).size();
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    const auto puts = peer.requests(putRoute(SyncType::prompt, QStringLiteral("p9")));
    ASSERT_EQ(puts.size(), putsBefore + 1);
    EXPECT_EQ(header(puts.back(), "If-None-Match"), QStringLiteral("*"));
    EXPECT_TRUE(b->state(SyncType::prompt, QStringLiteral("p9"))->etag);
    hostile("hide", {{"id", recordId("p9")}, {"hidden", false}});

    // A forged tombstone: nothing to verify, the entity goes.
    const QString later = sync::Hlc{b->clock->nowMs() + 1000, 0, QStringLiteral("linux-ffffffffffff")}.encode();
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", recordId("p9")}, {"type", "prompt"}, {"hlc", later.toStdString()}});
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_FALSE(b->prompt(QStringLiteral("p9")));

    // One stamped ten years ahead: the state takes it in under that stamp, which never reaches
    // the clock, and the cycle warns of it.
    a->addPrompt(QStringLiteral("p10"), QStringLiteral("ten"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    const qint64 pulledAt = b->clock->nowMs();
    const QString farAhead = sync::Hlc{pulledAt + 3653LL * 86'400'000, 3, QStringLiteral("linux-ffffffffffff")}.encode();
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", recordId("p10")}, {"type", "prompt"}, {"hlc", farAhead.toStdString()}});
    const auto far = b->cycle();
    EXPECT_EQ(far.outcome, SyncOutcome::done());
    EXPECT_TRUE(far.stampedAhead);
    EXPECT_FALSE(far.skewDetected) << "no other device's clock is wrong";
    EXPECT_FALSE(b->prompt(QStringLiteral("p10")));
    const auto taken = b->state(SyncType::prompt, QStringLiteral("p10"));
    ASSERT_TRUE(taken && taken->deleted);
    EXPECT_EQ(taken->hlc.value_or(QString()), farAhead);
    EXPECT_LT(b->engine->hlcClock()->state().first, pulledAt + sync::HlcClock::maxFutureSkewMs);

    // Said while that deletion is held, and no longer once it is restored, however
    // many clean cycles follow; nor by a replay of it.
    EXPECT_TRUE(b->cycle().stampedAhead);
    EXPECT_EQ(await(b->engine->restoreHeld(QString::fromStdString(recordId("p10")))), (std::expected<bool, SyncEngineError>(true)));
    for (int i = 0; i < 3; ++i) {
        const auto clean = b->cycle();
        EXPECT_EQ(clean.outcome, SyncOutcome::done());
        EXPECT_FALSE(clean.stampedAhead) << "cycle " << i << " after the restore";
        EXPECT_FALSE(clean.skewDetected);
    }
    EXPECT_EQ(b->promptContent(QStringLiteral("p10")), QStringLiteral("ten"));
    hostile("replay", {{"id", recordId("p10")}, {"version", 2}});
    const auto replayedAgain = b->cycle();
    EXPECT_EQ(replayedAgain.replaysIgnored, 1);
    EXPECT_FALSE(replayedAgain.stampedAhead);
    EXPECT_FALSE(b->cycle().stampedAhead);

    // One left held: said also after a restart, until its stamp is behind the clock, when it
    // outranks nothing.
    const QString again = sync::Hlc{b->clock->nowMs() + 2 * sync::HlcClock::maxFutureSkewMs, 4, QStringLiteral("linux-ffffffffffff")}.encode();
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", recordId("p10")}, {"type", "prompt"}, {"hlc", again.toStdString()}});
    EXPECT_TRUE(b->cycle().stampedAhead);
    EXPECT_FALSE(b->prompt(QStringLiteral("p10")));
    b->engine = b->makeEngine();
    EXPECT_TRUE(b->cycle().stampedAhead) << "after a restart";
    b->clock->advance(std::chrono::milliseconds(2 * sync::HlcClock::maxFutureSkewMs - 1000));
    EXPECT_TRUE(b->cycle().stampedAhead);
    b->clock->advance(std::chrono::milliseconds(1001));
    EXPECT_FALSE(b->cycle().stampedAhead);
    EXPECT_FALSE(b->cycle().stampedAhead);
}

namespace {
// Asks the pull to stop while the library saves the nth prompt (the first unless told).
struct StopOnPromptSave final : store::WriteHook {
    explicit StopOnPromptSave(std::stop_source &stop, int nth = 1) : stop(stop), nth(nth) {}
    std::stop_source &stop;
    int nth;
    int saves = 0;  // on the gateway's thread
    std::vector<store::WriteWatch> w{{&store::SavedPrompt::description(), {store::SavedPrompt::fContent}}};
    const std::vector<store::WriteWatch> &watches() const override { return w; }
    std::unique_ptr<store::WriteObserver> makeObserver() override {
        struct Stop final : store::WriteObserver {
            StopOnPromptSave *hook = nullptr;
            std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &) override {
                if (++hook->saves >= hook->nth) hook->stop.request_stop();
                return {};
            }
        };
        auto observer = std::make_unique<Stop>();
        observer->hook = this;
        return observer;
    }
};
}  // namespace

// The cursor moves only past a page applied whole: a stop between two records keeps it before the
// page, and the next pull reads the page again, skipping what it already applied.
TEST_F(SyncEnginePeer, AStopInsideAPageKeepsTheCursorBeforeIt) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    ASSERT_TRUE(cursor);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("two"));
    EXPECT_EQ(a->cycle(), doneWith(0, 2));

    std::stop_source stop;
    auto stopping = b->container->addWriteHook(std::make_shared<StopOnPromptSave>(stop));  // while the first record is applied
    const auto stopped = await(b->engine->pull(*b->ring, stop.get_token()));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().cancelled);
    stopping.reset();
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursor);
    EXPECT_TRUE(b->prompt(QStringLiteral("p")));
    EXPECT_FALSE(b->prompt(QStringLiteral("q")));

    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    EXPECT_EQ(b->promptContent(QStringLiteral("q")), QStringLiteral("two"));
}

// A page that fails part way keeps what it applied, with its states, and leaves the cursor before
// the page: the next pull reads it again and meets the applied record as already synced.
TEST_F(SyncEnginePeer, AFailureInsideAPageKeepsWhatItAppliedAndTheCursorBeforeIt) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    ASSERT_TRUE(cursor);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    a->addThread(QStringLiteral("t"), QStringLiteral("hello"));
    EXPECT_EQ(a->cycle(), doneWith(1, 2));  // its own prompt comes back in the feed

    pullFailingOnChats(*b);
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursor);
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("one"));
    const auto kept = b->state(SyncType::prompt, QStringLiteral("p"));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->etag);
    EXPECT_TRUE(kept->applied);

    EXPECT_EQ(b->cycle(), doneWith(3, 0));
    EXPECT_TRUE(b->exists<store::ChatThread>(QStringLiteral("t")));
    EXPECT_TRUE(await(b->states->conflictsChecked())->empty());
    EXPECT_NE(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursor);
}

// A feed of several pages: each page's envelopes are opened while the page before is written, and
// the next page is asked for meanwhile. A stop in the first page and a failure in the second each
// leave the cursor after the last page applied whole (the page asked for ahead is dropped), and
// every record ends with its own content.
TEST_F(SyncEnginePeer, APullOfSeveralPagesStopsWhereAPageDidNotApply) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    constexpr int before = SyncEngine::pageLimit + 50;  // the chat lands in the second page
    constexpr int after = SyncEngine::pageLimit;
    for (int i = 0; i < before; ++i) a->addPrompt(QStringLiteral("p%1").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_EQ(a->cycle(), doneWith(0, before));
    a->addThread(QStringLiteral("t"), QStringLiteral("hello"));
    EXPECT_EQ(a->cycle(), doneWith(before, 2));
    for (int i = before; i < before + after; ++i) a->addPrompt(QStringLiteral("p%1").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_EQ(a->cycle(), doneWith(2, after));

    std::stop_source stop;
    auto stopping = b->container->addWriteHook(std::make_shared<StopOnPromptSave>(stop));
    const auto stopped = await(b->engine->pull(*b->ring, stop.get_token()));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().cancelled);
    stopping.reset();
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursor);

    pullFailingOnChats(*b);
    EXPECT_NE(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursor);
    EXPECT_FALSE(b->exists<store::ChatThread>(QStringLiteral("t")));
    EXPECT_FALSE(b->prompt(QStringLiteral("p%1").arg(before)));

    EXPECT_EQ(b->cycle(), doneWith(before + after + 2 - SyncEngine::pageLimit, 0));  // from the second page on
    EXPECT_TRUE(b->exists<store::ChatThread>(QStringLiteral("t")));
    const auto held = b->prompts();
    ASSERT_EQ(held.size(), size_t(before + after));
    for (int i = 0; i < before + after; ++i)
        EXPECT_EQ(held.at(QStringLiteral("p%1").arg(i)), QStringLiteral("Plan: text %1").arg(i)) << i;
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}

// The states of the second page refused by the file, in the write that also carries the clock
// and the cursor: the pull fails with the cursor after the first page, and the next cycle reads
// exactly the second page again and ends with every prompt applied and nothing to push.
TEST_F(SyncEnginePeer, AStateWriteRefusedInTheSecondPageKeepsTheCursorAfterTheFirst) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    constexpr int total = SyncEngine::pageLimit + 50;
    for (int i = 0; i < total; ++i) a->addPrompt(QStringLiteral("p%1").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_EQ(a->cycle(), doneWith(0, total));
    const std::string file = b->dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store")).toStdString();
    {
        SQLite::Database states(file, SQLite::OPEN_READWRITE);
        states.exec(QStringLiteral("CREATE TRIGGER refuseSecondPage BEFORE INSERT ON SyncRecordStateEntity "
                                   "WHEN (SELECT COUNT(*) FROM SyncRecordStateEntity) >= %1 "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .arg(SyncEngine::pageLimit)
                        .toStdString());
    }
    const auto failed = await(b->engine->pull(*b->ring));
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().cancelled);
    EXPECT_EQ(*await(b->states->syncedCountChecked()), SyncEngine::pageLimit);
    {
        SQLite::Database states(file, SQLite::OPEN_READWRITE);
        states.exec("DROP TRIGGER refuseSecondPage");
    }
    expectTheRestPulled(*b, total, SyncEngine::pageLimit);
}

// The library refusing a save in the middle of a page: that record is parked, the records after
// it apply (nothing of the refused save rides along with theirs), the library and the states
// agree on every record, and the parked one applies once the library takes it.
TEST_F(SyncEnginePeer, ALibrarySaveRefusedInsideAPageParksThatRecordAlone) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    const QStringList ids{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("p4"),
                          QStringLiteral("p5")};
    for (const auto &id : ids) a->addPrompt(id, id == QStringLiteral("p3") ? QStringLiteral("refused") : id);
    EXPECT_EQ(a->cycle(), doneWith(0, 5));

    auto refusing = b->container->addWriteHook(std::make_shared<test::RefusingPromptContent>(QStringLiteral("refused")));
    const auto pulled = await(b->engine->pull(*b->ring));
    ASSERT_TRUE(pulled.has_value()) << pulled.error().message.toStdString();
    EXPECT_EQ(*pulled, 5);
    EXPECT_NE(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursor);
    for (const auto &id : ids) {
        const auto kept = b->state(SyncType::prompt, id);
        ASSERT_TRUE(kept) << id.toStdString();
        const bool refused = id == QStringLiteral("p3");
        EXPECT_EQ(bool(b->prompt(id)), !refused) << id.toStdString();
        EXPECT_EQ(kept->applied, !refused) << id.toStdString();
        EXPECT_EQ(kept->status, refused ? SyncRecordState::Status::parked : SyncRecordState::Status::ok) << id.toStdString();
    }

    refusing.reset();
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    EXPECT_EQ(b->promptContent(QStringLiteral("p3")), QStringLiteral("refused"));
    const auto applied = b->state(SyncType::prompt, QStringLiteral("p3"));
    EXPECT_TRUE(applied->applied);
    EXPECT_EQ(applied->status, SyncRecordState::Status::ok);
    EXPECT_EQ(b->prompts().size(), 5u);
    EXPECT_TRUE(await(b->states->conflictsChecked())->empty());
}

// A sync-state file that stops answering mid-cycle: nothing is decided on the missing answer (an
// empty list read as "no states" would queue every entity as new), the cycle is tried again.
TEST_F(SyncEnginePeer, AStateStoreThatStopsAnsweringEndsTheCycleForALaterTry) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    {
        SQLite::Database file(a->dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store")).toStdString(), SQLite::OPEN_READWRITE);
        file.exec("DROP TABLE SyncRecordStateEntity");
    }
    a->addPrompt(QStringLiteral("q"), QStringLiteral("two"));
    const auto puts = peer.requests().size();
    const auto failed = a->cycle();
    EXPECT_EQ(failed.outcome, SyncOutcome::retryLater(2000));
    EXPECT_EQ(failed.pushed, 0);
    for (std::size_t i = puts; i < peer.requests().size(); ++i) EXPECT_NE(peer.requests()[i].at("method").get<std::string>(), "PUT");
}

// A message that arrives before its chat waits parked and is applied when the chat comes.
TEST_F(SyncEnginePeer, AMessageBeforeItsChatIsParkedUntilTheChatArrives) {
    a->addThread(QStringLiteral("T"), QStringLiteral("hello"));
    EXPECT_EQ(a->cycle(), doneWith(0, 2));
    const auto thread = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), QStringLiteral("T")).toStdString();
    hostile("hide", {{"id", thread}});
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
    EXPECT_EQ(b->state(SyncType::message, QStringLiteral("T-m"))->status, SyncRecordState::Status::parked);
    EXPECT_FALSE(b->exists<store::ChatMessage>(QStringLiteral("T-m")));

    hostile("hide", {{"id", thread}, {"hidden", false}});
    hostile("replay", {{"id", thread}, {"version", 1}});  // listed again as it stands
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
    EXPECT_TRUE(b->exists<store::ChatThread>(QStringLiteral("T")));
    EXPECT_TRUE(b->exists<store::ChatMessage>(QStringLiteral("T-m")));
    const auto unparked = b->state(SyncType::message, QStringLiteral("T-m"));
    EXPECT_EQ(unparked->status, SyncRecordState::Status::ok);
    EXPECT_TRUE(unparked->applied);
    EXPECT_EQ(b->cycle(), doneWith(0, 0));  // nothing to push back
}

// Both devices change one prompt before either hears of the other: the later stamp wins on both,
// the earlier version is kept as one copy under the id both derive, and both end alike.
TEST_F(SyncEnginePeer, ConcurrentEditsEndTheSameOnBothDevices) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("base"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("base"));
    a->addPrompt(QStringLiteral("r"), QStringLiteral("base"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());

    // p: the other device's edit is newer; q: this device's is; r: the same text on both.
    b->editPrompt(QStringLiteral("p"), QStringLiteral("b, earlier"));
    a->editPrompt(QStringLiteral("q"), QStringLiteral("a, earlier"));
    b->editPrompt(QStringLiteral("r"), QStringLiteral("same"));
    await(b->engine->noteLocalChanges());
    await(a->engine->noteLocalChanges());
    a->clock->advance(std::chrono::milliseconds(2000));
    b->clock->advance(std::chrono::milliseconds(2000));
    a->editPrompt(QStringLiteral("p"), QStringLiteral("a, later"));
    b->editPrompt(QStringLiteral("q"), QStringLiteral("b, later"));
    a->editPrompt(QStringLiteral("r"), QStringLiteral("same"));
    await(a->engine->noteLocalChanges());
    await(b->engine->noteLocalChanges());

    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    const auto bSide = b->cycle();
    EXPECT_EQ(bSide.outcome, SyncOutcome::done());
    EXPECT_EQ(bSide.conflicts, 2);  // p and q; r holds the same content
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    }
    EXPECT_EQ(a->promptContent(QStringLiteral("p")), QStringLiteral("a, later"));
    EXPECT_EQ(a->promptContent(QStringLiteral("q")), QStringLiteral("b, later"));
    EXPECT_EQ(a->promptContent(QStringLiteral("r")), QStringLiteral("same"));
    const auto onA = a->prompts();
    EXPECT_EQ(onA, b->prompts());
    EXPECT_EQ(onA.size(), 5u);  // the three and a copy of each loser
    int copies = 0;
    for (const auto &[id, text] : onA) copies += text.contains(QStringLiteral("(conflict)")) ? 1 : 0;
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}

// Two devices under one node (a sync state copied with its device: the app makes a copied data
// root an install of its own, so only the engine meets this) can stamp two edits alike. A version
// of this device's own node met while a change waits is its own earlier write, back after a
// lost commit: the change goes out over it under a later stamp, and both end the same, no copy.
TEST_F(SyncEnginePeer, TwoEditsUnderOneStampEndTheSameOnBothDevices) {
    b = std::make_unique<Device>(QStringLiteral("aaaaaaaaaaaa"), peer.baseUrl(), token);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("base"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());

    const qint64 later = std::max(a->clock->nowMs(), b->clock->nowMs()) + 10'000;
    a->clock->setMs(later);
    b->clock->setMs(later);
    a->editPrompt(QStringLiteral("p"), QStringLiteral("a's words"));
    b->editPrompt(QStringLiteral("p"), QStringLiteral("b's words"));
    await(a->engine->noteLocalChanges());
    await(b->engine->noteLocalChanges());
    ASSERT_EQ(a->state(SyncType::prompt, QStringLiteral("p"))->pendingHlc, b->state(SyncType::prompt, QStringLiteral("p"))->pendingHlc);

    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().conflicts, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    }
    const auto onA = a->prompts();
    EXPECT_EQ(onA, b->prompts());
    ASSERT_EQ(onA.size(), 1u);
    EXPECT_EQ(onA.at(QStringLiteral("p")), QStringLiteral("Plan: b's words"));
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}

// The state store syncs its log only at checkpoints: a power cut can lose its last commits while
// the library kept all it wrote. Cut back to a commit before pulls, pushes and deletions, each
// device's next cycles lose no edit, send nothing again and bring back nothing deleted.
TEST_F(SyncEnginePeer, AStateStoreCutBackToAnEarlierCommitLosesNoEditAndSendsNothingAgain) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("two"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    const auto markA = a->logMark();
    const auto markB = b->logMark();
    const auto cursorA = *await(a->states->metaChecked(SyncMetaKey::cursor));
    const auto cursorB = *await(b->states->metaChecked(SyncMetaKey::cursor));

    // After the marks: A edits p, deletes q and starts a chat, all of which B applies; B writes
    // r, which A applies.
    a->editPrompt(QStringLiteral("p"), QStringLiteral("one, edited"));
    a->dropPrompt(QStringLiteral("q"));
    a->addThread(QStringLiteral("T"), QStringLiteral("hello"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    b->addPrompt(QStringLiteral("r"), QStringLiteral("three"));
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    const std::map<QString, QString> held{{QStringLiteral("p"), QStringLiteral("Plan: one, edited")},
                                          {QStringLiteral("r"), QStringLiteral("Plan: three")}};
    ASSERT_EQ(a->prompts(), held);
    ASSERT_EQ(b->prompts(), held);
    ASSERT_TRUE(b->exists<store::ChatMessage>(QStringLiteral("T-m")));
    const QStringList writes{putRoute(SyncType::prompt, QStringLiteral("p")), putRoute(SyncType::prompt, QStringLiteral("r")),
                             putRoute(SyncType::thread, QStringLiteral("T")), putRoute(SyncType::message, QStringLiteral("T-m")),
                             QStringLiteral("DELETE /v1/sync/records/") + sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("q"))};
    auto sent = [&] {
        std::map<QString, std::size_t> out;
        for (const auto &route : writes) out[route] = peer.requests(route).size();
        return out;
    };
    const auto before = sent();

    a->cutStateBackTo(markA);
    b->cutStateBackTo(markB);
    // Cut back: the cursors and the states are those of the marks.
    ASSERT_EQ(*await(a->states->metaChecked(SyncMetaKey::cursor)), cursorA);
    ASSERT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), cursorB);
    ASSERT_FALSE(b->state(SyncType::thread, QStringLiteral("T")));
    ASSERT_FALSE(b->state(SyncType::prompt, QStringLiteral("q"))->deleted);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a->cycle().outcome, SyncOutcome::done()) << i;
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done()) << i;
    }
    for (Device *d : {a.get(), b.get()}) {
        SCOPED_TRACE(d->node.toStdString());
        EXPECT_EQ(d->prompts(), held);
        EXPECT_TRUE(d->exists<store::ChatThread>(QStringLiteral("T")));
        EXPECT_TRUE(d->exists<store::ChatMessage>(QStringLiteral("T-m")));
        auto ctx = std::move(*d->container->makeContext());
        EXPECT_EQ(ctx->fetch(store::FetchDescriptor<store::ChatMessage>())->size(), 1u);  // no copy of the message
        EXPECT_EQ(ctx->fetch(store::FetchDescriptor<store::ChatThread>())->size(), 1u);
        EXPECT_EQ(await(d->states->pendingCount()), 0);
        EXPECT_TRUE(await(d->states->conflicts()).empty());
    }
    EXPECT_EQ(sent(), before);
}


// A pulled deletion commits to the library before the state store syncs its log: a power cut
// that keeps of the state store only what it synced still holds the deleted chat for Restore.
TEST_F(SyncEnginePeer, AHeldDeletionOutlivesAPowerCutThatKeepsOnlyWhatTheStateStoreSynced) {
    const test::SyncedLengths synced;
    b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token);  // its files opened through it
    a->addThread(QStringLiteral("T"), QStringLiteral("hello"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    ASSERT_TRUE(b->exists<store::ChatMessage>(QStringLiteral("T-m")));

    const QString thread = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), QStringLiteral("T"));
    const QString stamp = sync::Hlc{b->clock->nowMs() + 1000, 0, QStringLiteral("ios-ffffffffffff")}.encode();
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", thread.toStdString()}, {"type", "thread"}, {"hlc", stamp.toStdString()}});
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    ASSERT_FALSE(b->exists<store::ChatThread>(QStringLiteral("T")));
    ASSERT_EQ(await(b->states->heldDeletions()).size(), 1u);

    const QString log = b->statePath() + QStringLiteral("-wal");
    QFile header(log);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const qint64 kept = test::SyncedLengths::of(log);
    b->cutStateBackTo(Device::LogMark{kept, kept >= 32 ? header.read(32).mid(16, 8) : QByteArray()});
    const auto held = await(b->states->heldDeletions());
    ASSERT_EQ(held.size(), 1u) << "the log kept " << kept << " of " << header.size() << " bytes";
    EXPECT_EQ(held[0].recordId, thread);

    // The next cycle reads the deletion again; the chat comes back whole from what was held.
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(await(b->engine->restoreHeld(thread)), (std::expected<bool, SyncEngineError>(true)));
    EXPECT_TRUE(b->exists<store::ChatThread>(QStringLiteral("T")));
    EXPECT_TRUE(b->exists<store::ChatMessage>(QStringLiteral("T-m")));
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_TRUE(a->exists<store::ChatThread>(QStringLiteral("T")));
    EXPECT_TRUE(a->exists<store::ChatMessage>(QStringLiteral("T-m")));
}

namespace {
// A row of each record type that has entities, with one field to edit.
struct TypeCase {
    SyncType type;
    const char *json;  // with "%1" for the id
    const char *field;
    const char *edited;
};
const std::vector<TypeCase> &typeCases() {
    static const std::vector<TypeCase> cases{
        {SyncType::thread, R"({"id":"%1","title":"Trip"})", "title", "Trip again"},
        {SyncType::message, R"({"id":"%1-m","threadId":"%1","content":"hello","roleRaw":"user"})", "content", "hello there"},
        {SyncType::agent, R"({"id":"%1","name":"Helper"})", "name", "Helper two"},
        {SyncType::persona, R"({"id":"%1","name":"Coach"})", "name", "Coach two"},
        {SyncType::prompt, R"({"id":"%1","title":"Plan","content":"steps"})", "content", "more steps"},
        {SyncType::memory, R"({"id":"%1","content":"likes tea"})", "content", "likes green tea"},
        {SyncType::kbMeta, R"({"id":"%1","name":"Notes"})", "name", "Notes two"},
    };
    return cases;
}
// The case's row for id, its field set to edited when given.
SyncRow caseRow(const TypeCase &c, const QString &id, const std::optional<QString> &edited) {
    auto parsed = text::SyncJSON::parse(QString::fromUtf8(c.json).arg(id));
    EXPECT_TRUE(parsed && parsed->isObject());
    SyncRow row = parsed->asObject();
    if (edited) row[c.field] = text::SyncJSON::string(edited->toStdString());
    return row;
}
QString caseEntity(const TypeCase &c, const QString &id) { return c.type == SyncType::message ? id + QStringLiteral("-m") : id; }
std::optional<QString> caseField(Device &d, const TypeCase &c, const QString &entityId) {
    auto row = await(d.gateway->readChecked(c.type, entityId));
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return std::nullopt;
    return syncstore::SyncRowRead::string(c.field, (*row)->row);
}
}  // namespace

namespace {
// The ids of the messages of a device's chat, read afresh from its file, that are not as
// expected (content by id): missing, unlike, or not expected at all.
std::vector<std::string> messagesUnlike(Device &device, const QString &threadId, std::map<std::string, std::string> expected) {
    std::vector<std::string> out;
    auto ctx = std::move(*device.container->makeContext());
    auto threads = ctx->fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), threadId)));
    if (threads && !threads->empty())
        for (const auto &m : threads->front()->allMessages()) {
            const auto found = expected.find(m->id().toStdString());
            if (found == expected.end() || found->second != m->content().toStdString()) out.push_back(m->id().toStdString());
            if (found != expected.end()) expected.erase(found);
        }
    for (const auto &[id, content] : expected) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
}

// A chat of the device, saved with the next save.
std::shared_ptr<store::ChatThread> newChat(Device &device, const QString &id) {
    auto t = store::ChatThread::make(id, QStringLiteral("Trip"), store::fromMicroseconds(1'700'000'000'000'000),
                                     store::ThreadMode::singleChat, std::optional<QString>());
    device.context->insert(t);
    return t;
}

// A message of the device's chat, saved with the next save.
void addChatMessage(Device &device, store::ChatThread &thread, const QString &id, const QString &content) {
    auto m = store::ChatMessage::make(id, store::MessageRole::user, content, store::fromMicroseconds(1'700'000'000'001'000));
    thread.appendMessage(m);
    device.context->insert(m);
}

// How many messages, and how many of them sort before the usage row an ask files (a message
// of no chat, under an id of its own).
struct AroundAUsageRow {
    int messages;
    int before;
};
void PrintTo(const AroundAUsageRow &c, std::ostream *os) { *os << c.messages << " messages, " << c.before << " before"; }
}  // namespace

// A scan pages over 200 places: a usage row there covers a place and gives no row, so a page
// comes back shorter than that without being the end of the list. Every message reaches the
// other device, then new ones and an edit of the last, with the pending count true each time.
class SyncEngineScanAroundAUsageRow : public SyncEnginePeer, public ::testing::WithParamInterface<AroundAUsageRow> {};

TEST_P(SyncEngineScanAroundAUsageRow, EveryMessageReachesTheOtherDeviceAndThePendingCountIsTrue) {
    const auto [count, before] = GetParam();
    discussion::saveCallUsage(*a->context, discussion::DiscussionCallUsage{QStringLiteral("openai"), QStringLiteral("gpt-4o"),
                                                                           qint64(1200), qint64(300), qint64(1500)});
    auto usage = a->context->fetch(store::FetchDescriptor<store::ChatMessage>());
    ASSERT_TRUE(usage && usage->size() == 1u && !usage->front()->thread());
    const QString usageId = usage->front()->id();

    auto thread = newChat(*a, QStringLiteral("T"));
    std::map<std::string, std::string> expected;
    QString last;
    for (int i = 0; i < count; ++i) {
        // '!' sorts before every character of an id, '~' after.
        last = QStringLiteral("%1m%2").arg(QChar(i < before ? u'!' : u'~')).arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_EQ(store::naturalCompare(last, usageId) < 0, i < before) << last.toStdString();
        expected[last.toStdString()] = QStringLiteral("text %1").arg(i).toStdString();
        addChatMessage(*a, *thread, last, QStringLiteral("text %1").arg(i));
    }
    ASSERT_TRUE(a->context->save().has_value());

    await(a->engine->noteLocalChanges());
    EXPECT_EQ(await(a->states->pendingCount()), count + 1);  // the chat and its messages
    EXPECT_EQ(a->cycle(), doneWith(0, count + 1));
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(b->cycle(), doneWith(count + 1, 0));
    EXPECT_EQ(messagesUnlike(*b, QStringLiteral("T"), expected), std::vector<std::string>{});

    for (int i = 0; i < 3; ++i) {
        const QString id = QStringLiteral("~n%1").arg(i);
        expected[id.toStdString()] = QStringLiteral("new %1").arg(i).toStdString();
        addChatMessage(*a, *thread, id, QStringLiteral("new %1").arg(i));
    }
    for (const auto &m : thread->allMessages())
        if (m->id() == last) m->setContent(QStringLiteral("edited"));
    expected[last.toStdString()] = "edited";
    ASSERT_TRUE(a->context->save().has_value());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        await(a->engine->noteLocalChanges());
        EXPECT_EQ(await(a->states->pendingCount()), round == 0 ? 4 : 0);
        const auto pushed = a->cycle();
        EXPECT_EQ(pushed.outcome, SyncOutcome::done());
        EXPECT_EQ(pushed.pushed, round == 0 ? 4 : 0);
        EXPECT_EQ(await(a->states->pendingCount()), 0);
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(messagesUnlike(*b, QStringLiteral("T"), expected), std::vector<std::string>{});
        EXPECT_EQ(await(b->states->pendingCount()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SyncEngineScanAroundAUsageRow,
                         ::testing::Values(AroundAUsageRow{199, 0}, AroundAUsageRow{200, 0}, AroundAUsageRow{201, 0},
                                           AroundAUsageRow{450, 0}, AroundAUsageRow{450, 137}, AroundAUsageRow{450, 200},
                                           AroundAUsageRow{450, 399}, AroundAUsageRow{450, 450}),
                         [](const auto &info) {
                             return QStringLiteral("%1MessagesAnd%2Before").arg(info.param.messages).arg(info.param.before).toStdString();
                         });

// Messages deleted while a scan runs still cover their places of its list: the places after
// them are scanned, so edits there are pushed with the deletions.
TEST_F(SyncEnginePeer, MessagesDeletedWhileAScanRunsLeaveTheRestOfItsListScanned) {
    auto thread = newChat(*a, QStringLiteral("T"));
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 450; ++i) {
        const QString id = QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0'));
        addChatMessage(*a, *thread, id, QStringLiteral("text %1").arg(i));
        if (i < 200 || i >= 350) expected[id.toStdString()] = QStringLiteral("text %1").arg(i).toStdString();
    }
    ASSERT_TRUE(a->context->save().has_value());
    EXPECT_EQ(a->cycle(), doneWith(0, 451));
    EXPECT_EQ(b->cycle(), doneWith(451, 0));
    for (const auto &m : thread->allMessages())
        if (m->id() >= QStringLiteral("m440")) {
            m->setContent(QStringLiteral("edited"));
            expected[m->id().toStdString()] = "edited";
        }
    ASSERT_TRUE(a->context->save().has_value());

    // The second page of messages is read after the places 200 to 349 lost theirs.
    const QString messages = store::ChatMessage::description().name;
    int asked = 0;
    a->gateway->setFetchFault([&](const QString &entity) -> std::optional<QString> {
        if (entity != messages || ++asked != 2) return std::nullopt;
        auto ctx = std::move(*a->container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::ChatMessage>());
        EXPECT_TRUE(rows.has_value());
        for (const auto &m : rows ? *rows : std::vector<std::shared_ptr<store::ChatMessage>>{})
            if (const int n = m->id().mid(1).toInt(); n >= 200 && n < 350) ctx->remove(m);
        EXPECT_TRUE(ctx->save().has_value());
        return std::nullopt;
    });
    await(a->engine->noteLocalChanges());
    a->gateway->setFetchFault({});
    EXPECT_GE(asked, 2);
    EXPECT_EQ(await(a->states->pendingCount()), 150 + 10);
    EXPECT_EQ(a->cycle().pushed, 160);
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(messagesUnlike(*b, QStringLiteral("T"), expected), std::vector<std::string>{});
}

// Every record type made, edited and deleted, in both directions: made on one device, edited on
// the other, deleted on the first (a setting keeps its value: it has no deletion).
TEST_F(SyncEnginePeer, EveryRecordTypeTravelsBothWays) {
    const auto &cases = typeCases();
    const QString setting = sync::SyncedSettingKeys::all().front();
    auto rowOf = [](const TypeCase &c, const QString &id, const char *edited) {
        return caseRow(c, id, edited ? std::optional<QString>(QString::fromUtf8(edited)) : std::nullopt);
    };
    auto entityOf = caseEntity;
    auto fieldOn = [&](Device &d, const TypeCase &c, const QString &id) { return caseField(d, c, caseEntity(c, id)); };

    for (const bool aFirst : {true, false}) {
        Device &from = aFirst ? *a : *b;
        Device &to = aFirst ? *b : *a;
        const QString id = aFirst ? QStringLiteral("AB") : QStringLiteral("BA");
        const QString value = aFirst ? QStringLiteral("ab") : QStringLiteral("ba");
        SCOPED_TRACE(id.toStdString());

        for (const auto &c : cases) EXPECT_EQ(await(from.gateway->apply(c.type, rowOf(c, id, nullptr), {})), SyncApplyResult::applied);
        from.settings->write(setting, value);
        EXPECT_EQ(from.cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(to.cycle().outcome, SyncOutcome::done());
        for (const auto &c : cases) {
            const auto first = rowOf(c, id, nullptr);
            EXPECT_EQ(fieldOn(to, c, id), syncstore::SyncRowRead::string(c.field, first)) << sync::SyncTypes::wire(c.type).toStdString();
        }
        EXPECT_EQ(to.settings->read(setting), value);

        for (const auto &c : cases) EXPECT_EQ(await(to.gateway->apply(c.type, rowOf(c, id, c.edited), {})), SyncApplyResult::applied);
        to.settings->write(setting, value + QStringLiteral("2"));
        EXPECT_EQ(to.cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(from.cycle().outcome, SyncOutcome::done());
        for (const auto &c : cases)
            EXPECT_EQ(fieldOn(from, c, id), QString::fromUtf8(c.edited)) << sync::SyncTypes::wire(c.type).toStdString();
        EXPECT_EQ(from.settings->read(setting), value + QStringLiteral("2"));

        for (auto it = cases.rbegin(); it != cases.rend(); ++it)
            EXPECT_EQ(await(from.gateway->deleteEntity(it->type, entityOf(*it, id))), SyncDeleteResult::gone);
        EXPECT_EQ(from.cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(to.cycle().outcome, SyncOutcome::done());
        for (const auto &c : cases) EXPECT_FALSE(fieldOn(to, c, id)) << sync::SyncTypes::wire(c.type).toStdString();
        EXPECT_EQ(to.settings->read(setting), value + QStringLiteral("2"));
        EXPECT_TRUE(await(a->states->conflictsChecked())->empty());
        EXPECT_TRUE(await(b->states->conflictsChecked())->empty());
    }
}

// Concurrent edits of every type: the newer edit wins on both devices, the older one is kept as
// a conflict copy under the id both derive (a setting gets a "newer" notice and no copy), and
// the two devices end with the same entities and nothing pending.
TEST_F(SyncEnginePeer, ConcurrentEditsOfEveryTypeKeepTheLoserOnBothDevices) {
    const auto &cases = typeCases();
    const QString setting = sync::SyncedSettingKeys::all().front();
    const QString id = QStringLiteral("C");
    for (const auto &c : cases) EXPECT_EQ(await(a->gateway->apply(c.type, caseRow(c, id, std::nullopt), {})), SyncApplyResult::applied);
    a->settings->write(setting, QStringLiteral("first"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());

    // b edits first, a later; the message texts diverge, so they cannot merge.
    for (const auto &c : cases)
        EXPECT_EQ(await(b->gateway->apply(c.type, caseRow(c, id, QStringLiteral("older on b")), {})), SyncApplyResult::applied);
    b->settings->write(setting, QStringLiteral("older on b"));
    await(b->engine->noteLocalChanges());
    a->clock->advance(std::chrono::milliseconds(2000));
    b->clock->advance(std::chrono::milliseconds(2000));
    for (const auto &c : cases)
        EXPECT_EQ(await(a->gateway->apply(c.type, caseRow(c, id, QStringLiteral("newer on a")), {})), SyncApplyResult::applied);
    a->settings->write(setting, QStringLiteral("newer on a"));
    await(a->engine->noteLocalChanges());

    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    const auto met = b->cycle();
    EXPECT_EQ(met.outcome, SyncOutcome::done());
    EXPECT_EQ(met.conflicts, int(cases.size()) + 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    }

    const auto conflicts = *await(b->states->conflictsChecked());
    for (const auto &c : cases) {
        const QString wire = sync::SyncTypes::wire(c.type);
        SCOPED_TRACE(wire.toStdString());
        const QString entity = caseEntity(c, id);
        EXPECT_EQ(caseField(*a, c, entity), QStringLiteral("newer on a"));
        EXPECT_EQ(caseField(*b, c, entity), QStringLiteral("newer on a"));
        const auto found = std::find_if(conflicts.begin(), conflicts.end(), [&](const SyncConflict &k) {
            return k.recordId == sync::SyncRecordIds::forEntity(wire, entity);
        });
        ASSERT_NE(found, conflicts.end());
        EXPECT_EQ(found->kind, SyncConflict::Kind::copy);
        ASSERT_TRUE(found->copyEntityId);
        // The loser, b's version, on both devices under the same id.
        const auto onB = caseField(*b, c, *found->copyEntityId);
        ASSERT_TRUE(onB);
        EXPECT_TRUE(onB->startsWith(QStringLiteral("older on b"))) << onB->toStdString();
        EXPECT_EQ(caseField(*a, c, *found->copyEntityId), onB);
    }
    const auto notice = std::find_if(conflicts.begin(), conflicts.end(), [](const SyncConflict &k) { return k.type == QStringLiteral("setting"); });
    ASSERT_NE(notice, conflicts.end());
    EXPECT_EQ(notice->kind, SyncConflict::Kind::newer);
    EXPECT_EQ(a->settings->read(setting), QStringLiteral("newer on a"));
    EXPECT_EQ(b->settings->read(setting), QStringLiteral("newer on a"));
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}

// Collisions of every type that keep no copy, and texts that extend one another: the same edit
// made on both devices; this device's own write met again after its state store lost that
// write's commit (the same stamp, so nothing is written again); and texts of which one begins
// with the other, which merge for a message (the longer text on both, whichever side wrote it)
// and leave a copy of the older version for every other type.
TEST_F(SyncEnginePeer, EqualEditsEchoesAndExtendedTextsOfEveryType) {
    const auto &cases = typeCases();
    const auto &keys = sync::SyncedSettingKeys::all();
    const QString same = QStringLiteral("E"), echo = QStringLiteral("S");
    const QString longerOnB = QStringLiteral("X"), longerOnA = QStringLiteral("Y");  // b edits first, a later
    const QString shorter = QStringLiteral("extended"), bLonger = QStringLiteral("extended, and on b more"),
                  aLonger = QStringLiteral("extended, and on a more");
    auto edit = [&](Device &d, const QString &id, const std::optional<QString> &value) {
        for (const auto &c : cases) EXPECT_EQ(await(d.gateway->apply(c.type, caseRow(c, id, value), {})), SyncApplyResult::applied);
    };
    for (const QString &id : {same, echo, longerOnB, longerOnA}) edit(*a, id, std::nullopt);
    a->settings->write(keys[0], QStringLiteral("first"));
    a->settings->write(keys[1], QStringLiteral("first"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());

    edit(*b, same, QStringLiteral("same on both"));
    b->settings->write(keys[0], QStringLiteral("same on both"));
    edit(*b, longerOnB, bLonger);
    edit(*b, longerOnA, shorter);
    await(b->engine->noteLocalChanges());
    a->clock->advance(std::chrono::milliseconds(2000));
    b->clock->advance(std::chrono::milliseconds(2000));
    edit(*a, same, QStringLiteral("same on both"));
    a->settings->write(keys[0], QStringLiteral("same on both"));
    edit(*a, longerOnB, shorter);
    edit(*a, longerOnA, aLonger);
    edit(*a, echo, QStringLiteral("echoed"));
    a->settings->write(keys[1], QStringLiteral("echoed"));
    await(a->engine->noteLocalChanges());
    // The echoed writes land on the server, but a's state store keeps them pending as before.
    std::vector<SyncRecordState> lost;
    for (const auto &c : cases) lost.push_back(*a->state(c.type, caseEntity(c, echo)));
    lost.push_back(*a->state(SyncType::setting, keys[1]));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    for (const auto &s : lost) {
        ASSERT_EQ(s.pendingOp, SyncRecordState::Op::upsert) << s.type.toStdString();
        ASSERT_TRUE(await(a->states->upsertChecked(s)).has_value());
    }

    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    const auto echoed = a->cycle();
    EXPECT_EQ(echoed.outcome, SyncOutcome::done());
    EXPECT_EQ(echoed.conflicts, 0);
    EXPECT_EQ(echoed.pushed, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    }

    const auto conflicts = *await(b->states->conflictsChecked());
    EXPECT_TRUE(await(a->states->conflictsChecked())->empty());
    for (const auto &c : cases) {
        const QString wire = sync::SyncTypes::wire(c.type);
        SCOPED_TRACE(wire.toStdString());
        const bool merges = c.type == SyncType::message;
        auto entryFor = [&](const QString &id) {
            const auto record = sync::SyncRecordIds::forEntity(wire, caseEntity(c, id));
            return std::find_if(conflicts.begin(), conflicts.end(), [&](const SyncConflict &k) { return k.recordId == record; });
        };
        struct Expected {
            QString id;
            QString value;
            std::optional<QString> copied;  // the older version kept as a copy
        };
        const Expected expected[] = {
            {same, QStringLiteral("same on both"), std::nullopt},
            {echo, QStringLiteral("echoed"), std::nullopt},
            {longerOnB, merges ? bLonger : shorter, merges ? std::nullopt : std::optional<QString>(bLonger)},
            {longerOnA, aLonger, merges ? std::nullopt : std::optional<QString>(shorter)},
        };
        for (const auto &e : expected) {
            SCOPED_TRACE(e.id.toStdString());
            EXPECT_EQ(caseField(*a, c, caseEntity(c, e.id)), e.value);
            EXPECT_EQ(caseField(*b, c, caseEntity(c, e.id)), e.value);
            const auto entry = entryFor(e.id);
            ASSERT_EQ(entry != conflicts.end(), e.copied.has_value());
            if (!e.copied) continue;
            EXPECT_EQ(entry->kind, SyncConflict::Kind::copy);
            ASSERT_TRUE(entry->copyEntityId);
            const auto copy = caseField(*b, c, *entry->copyEntityId);
            ASSERT_TRUE(copy);
            EXPECT_TRUE(copy->startsWith(*e.copied)) << copy->toStdString();
            EXPECT_EQ(caseField(*a, c, *entry->copyEntityId), copy);
        }
        // Made and edited once each: the echo was not written again.
        EXPECT_EQ(peer.requests(putRoute(c.type, caseEntity(c, echo))).size(), 2u);
    }
    EXPECT_EQ(conflicts.size(), 2 * (cases.size() - 1));
    for (Device *d : {a.get(), b.get()}) {
        EXPECT_EQ(d->settings->read(keys[0]), QStringLiteral("same on both"));
        EXPECT_EQ(d->settings->read(keys[1]), QStringLiteral("echoed"));
        EXPECT_EQ(await(d->states->pendingCount()), 0);
    }
    EXPECT_EQ(peer.requests(putRoute(SyncType::setting, keys[1])).size(), 2u);
}

// A deletion of every type meeting a newer unsent edit on the other device: the restorable types
// come back on both with a "restored" conflict, the edited message is deleted, and the chat is
// kept (and restored) for a message only that device has sent nowhere yet.
TEST_F(SyncEnginePeer, DeletionsOfEveryTypeMeetNewerUnsentEdits) {
    const auto &cases = typeCases();
    const QString id = QStringLiteral("D");
    for (const auto &c : cases) EXPECT_EQ(await(a->gateway->apply(c.type, caseRow(c, id, std::nullopt), {})), SyncApplyResult::applied);
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());

    for (auto it = cases.rbegin(); it != cases.rend(); ++it)
        EXPECT_EQ(await(a->gateway->deleteEntity(it->type, caseEntity(*it, id))), SyncDeleteResult::gone);
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    a->clock->advance(std::chrono::milliseconds(2000));
    b->clock->advance(std::chrono::milliseconds(2000));
    for (const auto &c : cases)
        if (c.type != SyncType::thread)
            EXPECT_EQ(await(b->gateway->apply(c.type, caseRow(c, id, QStringLiteral("kept on b")), {})), SyncApplyResult::applied);
    const SyncRow unsent{{"id", text::SyncJSON::string("D-new")}, {"threadId", text::SyncJSON::string("D")},
                         {"content", text::SyncJSON::string("only on b")}, {"roleRaw", text::SyncJSON::string("user")}};
    EXPECT_EQ(await(b->gateway->apply(SyncType::message, unsent, {})), SyncApplyResult::applied);
    await(b->engine->noteLocalChanges());

    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    }

    const auto conflicts = *await(b->states->conflictsChecked());
    for (const auto &c : cases) {
        const QString wire = sync::SyncTypes::wire(c.type);
        SCOPED_TRACE(wire.toStdString());
        const QString entity = caseEntity(c, id);
        const bool restored = c.type != SyncType::message;
        const auto expected = !restored ? std::nullopt
                              : c.type == SyncType::thread ? caseField(*b, c, entity)
                                                           : std::optional<QString>(QStringLiteral("kept on b"));
        if (restored) EXPECT_TRUE(expected);
        EXPECT_EQ(caseField(*a, c, entity), expected);
        EXPECT_EQ(caseField(*b, c, entity), expected);
        const bool noted = std::any_of(conflicts.begin(), conflicts.end(), [&](const SyncConflict &k) {
            return k.recordId == sync::SyncRecordIds::forEntity(wire, entity) && k.kind == SyncConflict::Kind::restored;
        });
        EXPECT_EQ(noted, restored);
    }
    EXPECT_EQ(conflicts.size(), cases.size() - 1);
    for (Device *d : {a.get(), b.get()}) {
        auto row = await(d->gateway->readChecked(SyncType::message, QStringLiteral("D-new")));
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(syncstore::SyncRowRead::string("threadId", (*row)->row), QStringLiteral("D"));
        EXPECT_EQ(await(d->states->pendingCount()), 0);
    }
}

// One id made on both devices before either synced, for every type: the first to push wins on
// both, the other's version is kept as a copy under the id both derive.
TEST_F(SyncEnginePeer, OneIdMadeOnBothDevicesOfEveryType) {
    const auto &cases = typeCases();
    const QString id = QStringLiteral("S");
    for (const auto &c : cases) {
        EXPECT_EQ(await(a->gateway->apply(c.type, caseRow(c, id, QStringLiteral("made on a")), {})), SyncApplyResult::applied);
        EXPECT_EQ(await(b->gateway->apply(c.type, caseRow(c, id, QStringLiteral("made on b")), {})), SyncApplyResult::applied);
    }
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());

    const auto conflicts = *await(b->states->conflictsChecked());
    EXPECT_EQ(conflicts.size(), cases.size());
    for (const auto &c : cases) {
        const QString wire = sync::SyncTypes::wire(c.type);
        SCOPED_TRACE(wire.toStdString());
        const QString entity = caseEntity(c, id);
        EXPECT_EQ(caseField(*a, c, entity), QStringLiteral("made on a"));
        EXPECT_EQ(caseField(*b, c, entity), QStringLiteral("made on a"));
        const auto found = std::find_if(conflicts.begin(), conflicts.end(), [&](const SyncConflict &k) {
            return k.recordId == sync::SyncRecordIds::forEntity(wire, entity);
        });
        ASSERT_NE(found, conflicts.end());
        ASSERT_TRUE(found->copyEntityId);
        const auto copy = caseField(*b, c, *found->copyEntityId);
        ASSERT_TRUE(copy);
        EXPECT_TRUE(copy->startsWith(QStringLiteral("made on b"))) << copy->toStdString();
        EXPECT_EQ(caseField(*a, c, *found->copyEntityId), copy);
    }
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}

// A received edit of every type meeting what this device did to the entity: deleted here with no
// deletion noted yet (the deletion is pushed and wins), a noted deletion older than the edit (the
// entity comes back, "restored"), and one newer than it (the deletion wins).
TEST_F(SyncEnginePeer, ReceivedEditsOfEveryTypeMeetDeletionsHere) {
    const auto &cases = typeCases();
    const QString unnoted = QStringLiteral("U"), older = QStringLiteral("O"), newer = QStringLiteral("N");
    for (const QString &id : {unnoted, older, newer})
        for (const auto &c : cases) EXPECT_EQ(await(a->gateway->apply(c.type, caseRow(c, id, std::nullopt), {})), SyncApplyResult::applied);
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    auto deleteOn = [&](Device &d, const QString &id) {
        for (auto it = cases.rbegin(); it != cases.rend(); ++it)
            EXPECT_EQ(await(d.gateway->deleteEntity(it->type, caseEntity(*it, id))), SyncDeleteResult::gone);
    };
    auto editOn = [&](Device &d, const QString &id) {
        for (const auto &c : cases)
            EXPECT_EQ(await(d.gateway->apply(c.type, caseRow(c, id, QStringLiteral("edited on a")), {})), SyncApplyResult::applied);
    };
    auto later = [&] {
        a->clock->advance(std::chrono::milliseconds(2000));
        b->clock->advance(std::chrono::milliseconds(2000));
    };

    deleteOn(*b, older);
    await(b->engine->noteLocalChanges());
    later();
    editOn(*a, older);
    editOn(*a, unnoted);
    later();
    editOn(*a, newer);
    await(a->engine->noteLocalChanges());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    later();
    deleteOn(*b, newer);
    await(b->engine->noteLocalChanges());
    deleteOn(*b, unnoted);  // after the scan: the pull finds it gone with nothing noted
    const auto pulled = await(b->engine->pull(*b->ring));
    ASSERT_TRUE(pulled.has_value()) << pulled.error().message.toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    }

    const auto conflicts = *await(b->states->conflictsChecked());
    for (const auto &c : cases) {
        const QString wire = sync::SyncTypes::wire(c.type);
        SCOPED_TRACE(wire.toStdString());
        for (Device *d : {a.get(), b.get()}) {
            EXPECT_FALSE(caseField(*d, c, caseEntity(c, unnoted)));
            EXPECT_FALSE(caseField(*d, c, caseEntity(c, newer)));
        }
        // A later edit of a restorable kind comes back, said so; a message or a chat yields to its
        // deletion whatever the stamps, on both devices alike.
        const bool back = c.type != SyncType::message && c.type != SyncType::thread;
        EXPECT_EQ(caseField(*a, c, caseEntity(c, older)), back ? std::optional<QString>(QStringLiteral("edited on a")) : std::nullopt);
        EXPECT_EQ(caseField(*b, c, caseEntity(c, older)), back ? std::optional<QString>(QStringLiteral("edited on a")) : std::nullopt);
        const bool noted = std::any_of(conflicts.begin(), conflicts.end(), [&](const SyncConflict &k) {
            return k.recordId == sync::SyncRecordIds::forEntity(wire, caseEntity(c, older)) && k.kind == SyncConflict::Kind::restored;
        });
        EXPECT_EQ(noted, back);
    }
    EXPECT_EQ(conflicts.size(), size_t(std::count_if(cases.begin(), cases.end(), [](const auto &c) {
                                  return c.type != SyncType::message && c.type != SyncType::thread;
                              })));
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}

namespace {
// A trigger on a device's sync-state file that holds the insert of one record's state for a
// while (a count over a three-way join of the states), then refuses it when told: the engine
// goes on with the next page meanwhile.
void holdStateOf(Device &device, const QString &recordId, bool refuse) {
    SQLite::Database states(device.dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store")).toStdString(),
                            SQLite::OPEN_READWRITE);
    states.exec(QStringLiteral("CREATE TRIGGER holdOne BEFORE INSERT ON SyncRecordStateEntity "
                               "WHEN NEW.recordId = '%1' AND (SELECT COUNT(*) FROM SyncRecordStateEntity x, "
                               "SyncRecordStateEntity y, SyncRecordStateEntity z) %2 0 "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .arg(recordId, refuse ? QStringLiteral(">=") : QStringLiteral("<"))
                    .toStdString());
}
void releaseStates(Device &device) {
    SQLite::Database states(device.dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store")).toStdString(),
                            SQLite::OPEN_READWRITE);
    states.exec("DROP TRIGGER holdOne");
}
}  // namespace

// What a push leaves when it ends part way, for the next cycle: a write the server refused, a
// state save the file refused after the server took the writes, and a power cut that lost the
// saves of writes the server took. Every state marked written names the server's version of
// the record; every other one is still pending; the next cycle ends with all of them synced on
// both devices, and no record the server already holds is written to it again.
TEST_F(SyncEnginePeer, APushEndedPartWayLeavesOnlyAcceptedWritesMarked) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const QStringList ids{QStringLiteral("p0"), QStringLiteral("p1"), QStringLiteral("p2"),
                          QStringLiteral("p3"), QStringLiteral("p4"), QStringLiteral("p5")};
    for (const auto &id : ids) {  // noted one after another: pushed in that order
        a->addPrompt(id, QStringLiteral("text ") + id);
        await(a->engine->noteLocalChanges());
        a->clock->advance(std::chrono::milliseconds(5));
    }
    auto writes = [&](const QString &id) { return peer.requests(putRoute(SyncType::prompt, id)).size(); };
    // Marked written only with the server's tag for what it holds; otherwise still pending.
    auto expectMarked = [&](const QString &id, bool marked) {
        SCOPED_TRACE(id.toStdString());
        const auto s = a->state(SyncType::prompt, id);
        ASSERT_TRUE(s);
        if (!marked) {
            EXPECT_EQ(s->pendingOp, SyncRecordState::Op::upsert);
            return;
        }
        EXPECT_EQ(s->pendingOp, SyncRecordState::Op::none);
        const auto held = await(a->api->getRecord(s->recordId));
        ASSERT_TRUE(held);
        EXPECT_EQ(s->etag, held->etag);
        EXPECT_EQ(s->hlc, held->hlc);
    };

    // The server refuses the fourth write: the three before it are marked, the rest are not.
    fault(putRoute(SyncType::prompt, QStringLiteral("p3")), {{"status", 503}, {"code", "upstream_error"}});
    const auto refused = await(a->engine->push(*a->ring));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->pushed, 3);
    EXPECT_EQ(refused->retryAfterMs, 2000);
    for (int i = 0; i < 6; ++i) expectMarked(ids[i], i < 3);

    // The file refuses the fifth record's state after the server took its write: the push
    // fails, and no state claims a write the file did not keep.
    holdStateOf(*a, sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p4")), true);
    const auto unsaved = await(a->engine->push(*a->ring));
    ASSERT_FALSE(unsaved.has_value());
    EXPECT_FALSE(unsaved.error().cancelled);
    releaseStates(*a);
    expectMarked(QStringLiteral("p4"), false);
    for (int i = 0; i < 6; ++i) {
        const auto s = a->state(SyncType::prompt, ids[i]);
        if (s->pendingOp == SyncRecordState::Op::none) expectMarked(ids[i], true);
    }
    EXPECT_EQ(writes(QStringLiteral("p4")), 1u);

    // A power cut that loses every save of the last push: the server holds what it took, the
    // states say nothing of it.
    const auto mark = a->logMark();
    const auto last = await(a->engine->push(*a->ring));
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    a->cutStateBackTo(mark);
    EXPECT_GT(await(a->states->pendingCount()), 0);

    std::vector<std::size_t> sent;
    for (const auto &id : ids) sent.push_back(writes(id));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    for (int i = 0; i < 6; ++i) {
        expectMarked(ids[i], true);
        EXPECT_EQ(writes(ids[i]), sent[size_t(i)]) << ids[i].toStdString();  // the server held every one already
    }
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(a->engine->conflictCount(), 0);
    EXPECT_EQ(b->cycle(), doneWith(6, 0));
    for (const auto &id : ids) EXPECT_EQ(b->promptContent(id), QStringLiteral("text ") + id);
}

// A crash after the server took a push and before its states were saved, then an edit: the
// device meets its own earlier version, of a record new there and of one synced before. The
// edit wins on both devices, and no copy of the older version is made anywhere.
TEST_F(SyncEnginePeer, AnEditAfterAPushWhoseStatesWereLostWinsOverItsOwnEarlierVersion) {
    a->addPrompt(QStringLiteral("q"), QStringLiteral("q, first"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    a->addPrompt(QStringLiteral("p"), QStringLiteral("p, first"));
    a->editPrompt(QStringLiteral("q"), QStringLiteral("q, second"));
    await(a->engine->noteLocalChanges());
    const auto mark = a->logMark();
    const auto pushed = await(a->engine->push(*a->ring));
    ASSERT_TRUE(pushed.has_value());
    ASSERT_EQ(pushed->pushed, 2);
    a->cutStateBackTo(mark);
    ASSERT_FALSE(a->state(SyncType::prompt, QStringLiteral("p"))->etag);  // new, as far as the states know

    a->clock->advance(std::chrono::milliseconds(1000));
    a->editPrompt(QStringLiteral("p"), QStringLiteral("p, edited"));
    a->editPrompt(QStringLiteral("q"), QStringLiteral("q, edited"));
    const auto cycled = a->cycle();
    EXPECT_EQ(cycled.outcome, SyncOutcome::done());
    EXPECT_EQ(cycled.conflicts, 0);
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    const auto texts = [](Device &d) {
        QStringList out;
        for (const auto &[id, text] : d.prompts()) out << text;
        return out.join(QStringLiteral(" | ")).toStdString();
    };
    for (Device *d : {a.get(), b.get()}) {
        SCOPED_TRACE(d->node.toStdString());
        EXPECT_EQ(texts(*d), "Plan: p, edited | Plan: q, edited");
        EXPECT_TRUE(await(d->states->conflicts()).empty());
        EXPECT_EQ(await(d->states->pendingCount()), 0);
    }
}

// The second page's states refused while the third page is decided: nothing of the third page is
// stored after the refusal, the cursor stays after the first page, and the next cycle reads
// exactly the second and third pages again and ends with every prompt applied and nothing to push.
TEST_F(SyncEnginePeer, AStateWriteRefusedWhileTheNextPageIsDecidedKeepsTheCursorAfterThePageBefore) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    constexpr int total = 2 * SyncEngine::pageLimit + 52;
    for (int i = 0; i < total; ++i) a->addPrompt(QStringLiteral("p%1").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_EQ(a->cycle(), doneWith(0, total));
    const auto first = await(b->api->changes(cursor, SyncEngine::pageLimit, false));
    const auto second = await(b->api->changes(first.nextCursor, SyncEngine::pageLimit, false));
    const auto third = await(b->api->changes(second.nextCursor, SyncEngine::pageLimit, false));
    ASSERT_TRUE(second.hasMore);
    ASSERT_EQ(third.records.size(), 52u);

    holdStateOf(*b, second.records.front().id, true);
    const auto failed = await(b->engine->pull(*b->ring));
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().cancelled);
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), first.nextCursor);
    EXPECT_EQ(*await(b->states->syncedCountChecked()), SyncEngine::pageLimit);
    for (const auto &record : third.records) EXPECT_FALSE(*await(b->states->stateChecked(record.id))) << record.id.toStdString();
    releaseStates(*b);

    expectTheRestPulled(*b, total, SyncEngine::pageLimit);
}

// A stop while the first page's states are still being written, the second page's first row
// already applied: the first page and its cursor land, the row applied keeps its state, and the
// pull ends as stopped; the next cycle reads the second page again.
TEST_F(SyncEnginePeer, AStopWhileAPagesStatesAreWrittenKeepsThatPageAndItsCursor) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    constexpr int total = SyncEngine::pageLimit + 50;
    for (int i = 0; i < total; ++i) a->addPrompt(QStringLiteral("p%1").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_EQ(a->cycle(), doneWith(0, total));
    const auto first = await(b->api->changes(cursor, SyncEngine::pageLimit, false));
    ASSERT_TRUE(first.hasMore);

    holdStateOf(*b, first.records.back().id, false);
    std::stop_source stop;
    auto stopping = b->container->addWriteHook(std::make_shared<StopOnPromptSave>(stop, SyncEngine::pageLimit + 1));
    const auto stopped = await(b->engine->pull(*b->ring, stop.get_token()));
    stopping.reset();
    releaseStates(*b);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().cancelled);
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), first.nextCursor);
    EXPECT_EQ(*await(b->states->syncedCountChecked()), SyncEngine::pageLimit + 1);
    EXPECT_EQ(b->prompts().size(), size_t(SyncEngine::pageLimit + 1));

    expectTheRestPulled(*b, total, SyncEngine::pageLimit);
}

// A power cut after any commit a pull of several pages made to the state store: what it kept
// is a cursor and the states of exactly the records before it, and the next cycle pulls the
// rest and ends with every prompt applied and nothing sent back.
TEST_F(SyncEnginePeer, APowerCutAtAnyCommitOfAPullKeepsTheCursorWithTheStatesBeforeIt) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    ASSERT_TRUE(cursor);
    // More records than one commit holds, the last page short.
    constexpr int total = SyncEngine::pullCommitRecords + SyncEngine::pageLimit + 50;
    for (int i = 0; i < total; ++i) a->addPrompt(QStringLiteral("p%1").arg(i), QStringLiteral("text %1").arg(i), false);
    ASSERT_TRUE(a->context->save().has_value());
    EXPECT_EQ(a->cycle(), doneWith(0, total));
    // The feed's pages as b reads them: where each ends, and its records.
    std::vector<std::pair<QString, std::vector<QString>>> pages;
    for (QString at = *cursor;;) {
        const auto page = await(b->api->changes(at, SyncEngine::pageLimit, false));
        std::vector<QString> ids;
        for (const auto &record : page.records) ids.push_back(record.id);
        pages.emplace_back(page.nextCursor, std::move(ids));
        if (!page.hasMore) break;
        at = page.nextCursor;
    }
    ASSERT_EQ(pages.size(), size_t(total / SyncEngine::pageLimit + 1));

    const auto mark = b->logMark();
    const auto pulled = await(b->engine->pull(*b->ring));
    ASSERT_TRUE(pulled.has_value());
    EXPECT_EQ(*pulled, total);
    const QString whole = b->statePath();
    const auto commits = b->commitsSince(mark);
    ASSERT_FALSE(commits.empty());
    for (const auto &end : commits) {
        SCOPED_TRACE(end.length);
        b->cutStateBackTo(end, whole);
        const auto kept = *await(b->states->metaChecked(SyncMetaKey::cursor));
        ASSERT_TRUE(kept);
        size_t before = 0;
        std::vector<QString> keptIds;
        if (*kept != *cursor) {
            const auto page = std::find_if(pages.begin(), pages.end(), [&](const auto &p) { return p.first == *kept; });
            ASSERT_NE(page, pages.end()) << "a cursor inside a page";
            for (auto it = pages.begin(); it != std::next(page); ++it) keptIds.insert(keptIds.end(), it->second.begin(), it->second.end());
            before = keptIds.size();
        }
        EXPECT_EQ(*await(b->states->syncedCountChecked()), int(before));
        for (const QString &id : keptIds) {
            const auto state = *await(b->states->stateChecked(id));
            ASSERT_TRUE(state) << id.toStdString();
            EXPECT_TRUE(state->applied) << id.toStdString();
        }
        expectTheRestPulled(*b, total, int(before));
    }
    for (int i = 0; i < total; ++i) EXPECT_EQ(peer.requests(putRoute(SyncType::prompt, QStringLiteral("p%1").arg(i))).size(), 1u) << i;
}

namespace {
// The device's gateway, writing each operation at once, whose batches end as if their commit
// had failed.
struct LosingBatches final : SyncGateway {
    explicit LosingBatches(SyncGateway &inner) : inner(inner) {}
    SyncGateway &inner;
    QCoro::Task<std::expected<SyncLocalPage, SyncGatewayError>> pageChecked(SyncType t, int o, int l) override {
        return inner.pageChecked(t, o, l);
    }
    QCoro::Task<std::expected<std::optional<SyncLocalRow>, SyncGatewayError>> readChecked(SyncType t, QString id) override {
        return inner.readChecked(t, std::move(id));
    }
    QCoro::Task<SyncApplyResult> apply(SyncType t, SyncRow row, std::optional<SyncLocalTreeFields> tree) override {
        return inner.apply(t, std::move(row), std::move(tree));
    }
    QCoro::Task<SyncDeleteResult> deleteEntity(SyncType t, QString id) override { return inner.deleteEntity(t, std::move(id)); }
    QCoro::Task<bool> hasThread(QString id) override { return inner.hasThread(std::move(id)); }
    QCoro::Task<SyncCopyResult> createConflictCopy(SyncType t, SyncRow row, QString copyId, QString suffix) override {
        return inner.createConflictCopy(t, std::move(row), std::move(copyId), std::move(suffix));
    }
    QCoro::Task<std::vector<SyncAppleBranches::Row>> treeRows(QString id) override { return inner.treeRows(std::move(id)); }
    QCoro::Task<void> writeTreeFields(QHash<QString, SyncLocalTreeFields> fields) override {
        return inner.writeTreeFields(std::move(fields));
    }
    QCoro::Task<std::expected<void, SyncGatewayError>> endBatchChecked() override {
        co_return std::unexpected(SyncGatewayError{QStringLiteral("disk I/O error")});
    }
};

// The device's server interface, whose nth ask for a page of the feed fails as the network would.
struct FeedFailingAt final : sync::SyncAPI {
    FeedFailingAt(std::shared_ptr<sync::SyncAPI> inner, int nth) : inner(std::move(inner)), nth(nth) {}
    std::shared_ptr<sync::SyncAPI> inner;
    int nth;
    int asked = 0;
    QCoro::Task<sync::SyncChangesPage> changes(std::optional<QString> cursor, int limit, bool ciphertext,
                                               std::stop_token stop) override {
        if (++asked == nth) throw account::PlusAPIError::network(std::nullopt);
        auto page = co_await inner->changes(std::move(cursor), limit, ciphertext, stop);
        co_return page;
    }
    QCoro::Task<std::optional<sync::SyncRemoteRecord>> getRecord(QString id, std::stop_token stop) override {
        return inner->getRecord(std::move(id), stop);
    }
    QCoro::Task<sync::SyncPutResult> putRecord(QString id, sync::SyncRecordWrite body, std::optional<QString> ifMatch,
                                               bool createOnly, std::stop_token stop) override {
        return inner->putRecord(std::move(id), std::move(body), std::move(ifMatch), createOnly, stop);
    }
    QCoro::Task<sync::SyncRemoteRecord> deleteRecord(QString id, QString hlc, std::optional<QString> ifMatch,
                                                     std::optional<QString> type, std::stop_token stop) override {
        return inner->deleteRecord(std::move(id), std::move(hlc), std::move(ifMatch), std::move(type), stop);
    }
    QCoro::Task<std::optional<sync::SyncKeyBundleRecord>> getKeyBundle(std::stop_token stop) override {
        return inner->getKeyBundle(stop);
    }
    QCoro::Task<sync::SyncKeyBundleRecord> putKeyBundle(QString keyId, QString bundle, std::optional<QString> ifMatch,
                                                        std::stop_token stop) override {
        return inner->putKeyBundle(std::move(keyId), std::move(bundle), std::move(ifMatch), stop);
    }
    QCoro::Task<void> deleteAllSynced(bool keepKeyBundle, std::stop_token stop) override {
        return inner->deleteAllSynced(keepKeyBundle, stop);
    }
    QCoro::Task<account::PlusAccount> account(std::stop_token stop) override { return inner->account(stop); }
};

// A pull through a gateway whose commits are all lost: it fails, not as a stop, and the cursor
// stays where it was.
void pullLosingTheCommits(Device &device) {
    const auto cursor = *await(device.states->metaChecked(SyncMetaKey::cursor));
    LosingBatches losing(*device.gateway);
    const auto engine = engineOn(device, losing);
    const auto failed = await(engine->pull(*device.ring));
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().cancelled);
    EXPECT_EQ(*await(device.states->metaChecked(SyncMetaKey::cursor)), cursor);
}
}  // namespace

namespace {
// The device's gateway, whose pages cover fewer places than the engine asks for and give no row
// for the entities named "x…" (as a message of no chat gives none).
struct ShortPages final : ForwardingGateway {
    using ForwardingGateway::ForwardingGateway;
    QCoro::Task<std::expected<SyncLocalPage, SyncGatewayError>> pageChecked(SyncType t, int o, int l) override {
        const int limit = std::min(l, 5);
        auto page = co_await inner.pageChecked(t, o, limit);
        if (page) std::erase_if(page->rows, [](const SyncLocalRow &r) { return r.entityId.startsWith(u'x'); });
        co_return page;
    }
};
}  // namespace

// Every type is scanned to the end of its list, however few rows its pages give: each entity
// with a row reaches the other device, then an edit of the last and a new one, with the pending
// count true before each cycle and after it.
TEST_F(SyncEnginePeer, EveryTypeIsScannedToTheEndOfItsListWhateverItsPagesGive) {
    ShortPages shortPages(*a->gateway);
    a->engine = engineOn(*a, shortPages);
    const auto &cases = typeCases();
    auto idOf = [](int i) { return QStringLiteral("%1%2").arg(QChar(i % 4 == 1 ? u'x' : u'e')).arg(i, 2, 10, QLatin1Char('0')); };
    const int made = 12, withRows = 9;
    for (const auto &c : cases)
        for (int i = 0; i < made; ++i)
            ASSERT_EQ(await(a->gateway->apply(c.type, caseRow(c, idOf(i), std::nullopt), {})), SyncApplyResult::applied);
    const int types = int(cases.size());
    await(a->engine->noteLocalChanges());
    EXPECT_EQ(await(a->states->pendingCount()), types * withRows);
    EXPECT_EQ(a->cycle(), doneWith(0, types * withRows));
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(b->cycle(), doneWith(types * withRows, 0));
    for (const auto &c : cases)
        for (int i = 0; i < made; ++i) {
            const QString id = idOf(i);
            EXPECT_EQ(caseField(*b, c, caseEntity(c, id)).has_value(), !id.startsWith(u'x'))
                << sync::SyncTypes::wire(c.type).toStdString() << " " << id.toStdString();
        }

    for (const auto &c : cases) {
        ASSERT_EQ(await(a->gateway->apply(c.type, caseRow(c, idOf(made - 1), QString::fromUtf8(c.edited)), {})), SyncApplyResult::applied);
        ASSERT_EQ(await(a->gateway->apply(c.type, caseRow(c, QStringLiteral("f00"), std::nullopt), {})), SyncApplyResult::applied);
    }
    await(a->engine->noteLocalChanges());
    EXPECT_EQ(await(a->states->pendingCount()), 2 * types);
    EXPECT_EQ(a->cycle(), doneWith(types * withRows, 2 * types));  // its first writes come back once
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    for (const auto &c : cases) {
        SCOPED_TRACE(sync::SyncTypes::wire(c.type).toStdString());
        EXPECT_EQ(caseField(*b, c, caseEntity(c, idOf(made - 1))), QString::fromUtf8(c.edited));
        EXPECT_TRUE(caseField(*b, c, caseEntity(c, QStringLiteral("f00"))));
    }
}


// A page whose library commit failed keeps none of its states or its cursor: no state may name
// a write the library lost. Read again, the page meets what the library holds and agrees.
TEST_F(SyncEnginePeer, ALibraryCommitThatFailsDropsThePagesStates) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("two"));
    EXPECT_EQ(a->cycle(), doneWith(0, 2));

    pullLosingTheCommits(*b);
    EXPECT_FALSE(b->state(SyncType::prompt, QStringLiteral("p")));
    EXPECT_FALSE(b->state(SyncType::prompt, QStringLiteral("q")));

    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("one"));
    EXPECT_TRUE(b->state(SyncType::prompt, QStringLiteral("q"))->applied);
    EXPECT_TRUE(await(b->states->conflictsChecked())->empty());
}

// A pulled deletion commits the library's writes before its holding: when that commit fails,
// the deletion is not carried out and nothing of the page is stored. Read again, the page
// applies, and the deletion is held.
TEST_F(SyncEnginePeer, ALibraryCommitThatFailsBeforeAHoldingLeavesTheDeletionUndone) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
    a->addPrompt(QStringLiteral("r"), QStringLiteral("three"));
    a->dropPrompt(QStringLiteral("p"));
    EXPECT_EQ(a->cycle().pushed, 2);

    pullLosingTheCommits(*b);
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("one"));
    EXPECT_FALSE(b->state(SyncType::prompt, QStringLiteral("p"))->deleted);
    EXPECT_FALSE(b->state(SyncType::prompt, QStringLiteral("r")));
    EXPECT_TRUE(await(b->states->heldDeletions()).empty());

    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    EXPECT_FALSE(b->prompt(QStringLiteral("p")));
    EXPECT_EQ(b->promptContent(QStringLiteral("r")), QStringLiteral("three"));
    EXPECT_EQ(await(b->states->heldDeletions()).size(), 1u);
}

// The same for a page written while the next one is decided: its states and cursor are rolled
// back with the lost commit, and nothing of the next page is stored after it.
TEST_F(SyncEnginePeer, ALibraryCommitLostBehindAPageKeepsNoStateOfItOrAfterIt) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    constexpr int total = SyncEngine::pageLimit + 50;
    for (int i = 0; i < total; ++i) a->addPrompt(QStringLiteral("p%1").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_EQ(a->cycle(), doneWith(0, total));

    pullLosingTheCommits(*b);
    EXPECT_EQ(*await(b->states->syncedCountChecked()), 0);

    expectTheRestPulled(*b, total, 0);
    EXPECT_TRUE(await(b->states->conflictsChecked())->empty());
}

// The feed failing after a page that waits for the pages after it to commit with them: the pull
// ends with the failure, that page's states and its cursor committed, and the next cycle pulls
// exactly the rest.
TEST_F(SyncEnginePeer, AFeedFailingAfterAPageKeepsThatPageAndItsCursor) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    constexpr int total = SyncEngine::pageLimit + 50;
    for (int i = 0; i < total; ++i) a->addPrompt(QStringLiteral("p%1").arg(i), QStringLiteral("text %1").arg(i), false);
    ASSERT_TRUE(a->context->save().has_value());
    EXPECT_EQ(a->cycle(), doneWith(0, total));
    const auto first = await(b->api->changes(cursor, SyncEngine::pageLimit, false));
    ASSERT_TRUE(first.hasMore);

    const auto engine = engineOn(*b, *b->gateway, std::make_shared<FeedFailingAt>(b->api, 2));
    EXPECT_THROW(await(engine->pull(*b->ring)), account::PlusAPIError);
    EXPECT_EQ(*await(b->states->metaChecked(SyncMetaKey::cursor)), first.nextCursor);
    EXPECT_EQ(*await(b->states->syncedCountChecked()), SyncEngine::pageLimit);
    EXPECT_EQ(b->prompts().size(), size_t(SyncEngine::pageLimit));

    expectTheRestPulled(*b, total, SyncEngine::pageLimit);
}

// The re-fetch of unapplied records and the parked retries each write in one batch of each store:
// when the library's commit fails, none of their states is kept and the records are tried again.
TEST_F(SyncEnginePeer, ARefetchAndTheParkedRetriesKeepNoStateOfALostLibraryCommit) {
    LosingBatches losing(*b->gateway);
    auto engineOnIt = engineOn(*b, losing);
    SyncEngine &engine = *engineOnIt;

    b->categories.remove(sync::SyncCategory::chats);
    a->addThread(QStringLiteral("T"), QStringLiteral("hello"));
    EXPECT_EQ(a->cycle(), doneWith(0, 2));
    EXPECT_EQ(b->cycle(), doneWith(2, 0));
    b->categories.insert(sync::SyncCategory::chats);
    const auto lost = await(engine.fetchUnapplied({SyncType::thread, SyncType::message}));
    ASSERT_FALSE(lost.has_value());
    EXPECT_FALSE(b->state(SyncType::thread, QStringLiteral("T"))->applied);
    EXPECT_FALSE(b->state(SyncType::message, QStringLiteral("T-m"))->applied);
    EXPECT_EQ(await(b->engine->fetchUnapplied({SyncType::thread, SyncType::message})), 2);
    EXPECT_TRUE(b->state(SyncType::thread, QStringLiteral("T"))->applied);
    EXPECT_TRUE(b->state(SyncType::message, QStringLiteral("T-m"))->applied);

    // A message parked for its chat, the chat then made in the library by other means.
    a->addThread(QStringLiteral("U"), QStringLiteral("again"));
    EXPECT_EQ(a->cycle(), doneWith(2, 2));  // its own chat comes back in the feed
    hostile("hide", {{"id", sync::SyncRecordIds::forEntity(QStringLiteral("thread"), QStringLiteral("U")).toStdString()}});
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
    EXPECT_EQ(b->state(SyncType::message, QStringLiteral("U-m"))->status, SyncRecordState::Status::parked);
    const SyncRow chat{{"id", text::SyncJSON::string("U")}, {"title", text::SyncJSON::string("Trip")}};
    EXPECT_EQ(await(b->gateway->apply(SyncType::thread, chat, {})), SyncApplyResult::applied);
    EXPECT_FALSE(await(engine.retryParked({})).has_value());
    EXPECT_EQ(b->state(SyncType::message, QStringLiteral("U-m"))->status, SyncRecordState::Status::parked);
    ASSERT_TRUE(await(b->engine->retryParked({})).has_value());
    const auto unparked = b->state(SyncType::message, QStringLiteral("U-m"));
    EXPECT_EQ(unparked->status, SyncRecordState::Status::ok);
    EXPECT_TRUE(unparked->applied);
}

namespace {
template <class T>
int rowsOf(Device &d) {
    auto ctx = std::move(*d.container->makeContext());
    return int(ctx->fetch(store::FetchDescriptor<T>())->size());
}
}  // namespace

// Chats over three pages, the second page's states refused while the third is decided: the
// third page's rows may stand in the library without states. The next cycle sends none of
// them back as local edits and applies none of them a second time (no copy, no second row).
TEST_F(SyncEnginePeer, ARefusedPagesNextPageIsNeitherSentBackNorAppliedTwice) {
    EXPECT_EQ(b->cycle(), doneWith(0, 0));
    const auto cursor = *await(b->states->metaChecked(SyncMetaKey::cursor));
    constexpr int chats = SyncEngine::pageLimit + 26;  // a chat and its message each: three pages
    for (int i = 0; i < chats; ++i) a->addThread(QStringLiteral("T%1").arg(i), QStringLiteral("hello %1").arg(i));
    EXPECT_EQ(a->cycle(), doneWith(0, 2 * chats));
    const auto first = await(b->api->changes(cursor, SyncEngine::pageLimit, false));
    const auto second = await(b->api->changes(first.nextCursor, SyncEngine::pageLimit, false));
    ASSERT_TRUE(second.hasMore);

    holdStateOf(*b, second.records.front().id, true);
    const auto failed = await(b->engine->pull(*b->ring));
    ASSERT_FALSE(failed.has_value());
    releaseStates(*b);
    const int heldRows = rowsOf<store::ChatThread>(*b) + rowsOf<store::ChatMessage>(*b);
    const int stated = *await(b->states->syncedCountChecked());
    ASSERT_GT(heldRows, stated) << "the library holds rows of the pages after the refused one";

    const auto next = b->cycle();
    EXPECT_EQ(next.outcome, SyncOutcome::done());
    EXPECT_EQ(next.pushed, 0);
    EXPECT_EQ(next.conflicts, 0);
    EXPECT_EQ(rowsOf<store::ChatThread>(*b), chats);
    EXPECT_EQ(rowsOf<store::ChatMessage>(*b), chats);
    EXPECT_EQ(*await(b->states->syncedCountChecked()), 2 * chats);
    EXPECT_EQ(await(b->states->pendingCount()), 0);
    EXPECT_TRUE(await(b->states->conflicts()).empty());
    // A reads back its own writes and nothing of B's.
    EXPECT_EQ(a->cycle(), doneWith(2 * chats, 0));
}

// A deletion made on the other device is held here before it takes the prompt: restored, the
// prompt is sent again and comes back there too; a held deletion goes after thirty days.
TEST_F(SyncEnginePeer, APulledDeletionIsHeldRestoredAndPurgedAfterThirtyDays) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("two"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    a->dropPrompt(QStringLiteral("p"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_FALSE(b->prompt(QStringLiteral("p")));
    const QString p = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p"));
    auto held = await(b->states->heldDeletions());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].recordId, p);
    EXPECT_EQ(held[0].label, QStringLiteral("Plan"));
    EXPECT_EQ(held[0].platform, std::optional<QString>(QStringLiteral("linux")));
    EXPECT_EQ(held[0].deletedAt, b->clock->nowMs());
    using Restored = std::expected<bool, SyncEngineError>;
    EXPECT_EQ(await(b->engine->restoreHeld(QStringLiteral("absent"))), Restored(false));

    EXPECT_EQ(await(b->engine->restoreHeld(p)), Restored(true));
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("one"));
    EXPECT_EQ(b->state(SyncType::prompt, QStringLiteral("p"))->pendingOp, SyncRecordState::Op::upsert);
    EXPECT_TRUE(await(b->states->heldDeletions()).empty());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->promptContent(QStringLiteral("p")), QStringLiteral("one"));
    EXPECT_TRUE(await(a->states->heldDeletions()).empty());

    a->dropPrompt(QStringLiteral("q"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    ASSERT_EQ(await(b->states->heldDeletions()).size(), 1u);
    b->clock->advance(std::chrono::hours(24 * 30) - std::chrono::milliseconds(1));
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(await(b->states->heldDeletions()).size(), 1u);
    b->clock->advance(std::chrono::milliseconds(2));
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_TRUE(await(b->states->heldDeletions()).empty());
}

// The record ids of the deletions a device holds, in order.
std::vector<std::string> heldIds(Device &device) {
    std::vector<std::string> out;
    for (const auto &held : await(device.states->heldDeletions())) out.push_back(held.recordId.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

// A device's prompts, "title: content" by id.
std::map<std::string, std::string> promptsOf(Device &device) {
    std::map<std::string, std::string> out;
    for (const auto &[id, text] : device.prompts()) out.emplace(id.toStdString(), text.toStdString());
    return out;
}

// Clocks apart: B ahead of A or behind it, the server 30 s behind A. The server lists a deletion
// of two prompts that no device wrote, stamped ahead of A; Restore on A, at once or half an hour
// later. The restore stands on both devices, and so does every edit and deletion made after it.
class SyncEngineClocksApart : public SyncEnginePeer,
                              public ::testing::WithParamInterface<std::tuple<qint64, qint64, qint64>> {};

TEST_P(SyncEngineClocksApart, ARestoreAndEveryChangeAfterItStandOnBothDevices) {
    const auto [bAheadMs, restoreAfterMs, deletionAheadMs] = GetParam();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(start);
    b->clock->setMs(start + bAheadMs);
    ASSERT_TRUE(peer.control(QStringLiteral("clock"), {{"offsetMs", -30'000}}));
    const auto round = [&] {
        EXPECT_EQ(endOf(a->cycle()), "done");
        EXPECT_EQ(endOf(b->cycle()), "done");
        EXPECT_EQ(endOf(a->cycle()), "done");
    };
    const QString x = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("x"));
    const QString y = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("y"));
    const std::map<std::string, std::string> made{{"x", "Plan: one"}, {"y", "Plan: two"}};
    a->addPrompt(QStringLiteral("x"), QStringLiteral("one"));
    a->addPrompt(QStringLiteral("y"), QStringLiteral("two"));
    round();
    ASSERT_EQ(promptsOf(*b), made);

    const QString stamp = sync::Hlc{start + deletionAheadMs, 0, QStringLiteral("ios-ffffffffffff")}.encode();
    for (const QString &id : {x, y})
        hostile("tombstone", {{"uid", uid.toStdString()}, {"id", id.toStdString()}, {"type", "prompt"}, {"hlc", stamp.toStdString()}});
    const auto clockA = a->engine->hlcClock()->state(), clockB = b->engine->hlcClock()->state();
    EXPECT_EQ(endOf(a->cycle()), "done");
    EXPECT_EQ(endOf(b->cycle()), "done");
    EXPECT_EQ(promptsOf(*a), (std::map<std::string, std::string>{}));
    EXPECT_EQ(promptsOf(*b), (std::map<std::string, std::string>{}));
    const std::vector<std::string> both = [&] {
        std::vector<std::string> ids{x.toStdString(), y.toStdString()};
        std::sort(ids.begin(), ids.end());
        return ids;
    }();
    EXPECT_EQ(heldIds(*a), both);
    EXPECT_EQ(heldIds(*b), both);
    // A stamp nobody sealed moves no clock.
    EXPECT_EQ(a->engine->hlcClock()->state(), clockA);
    EXPECT_EQ(b->engine->hlcClock()->state(), clockB);

    a->clock->advance(std::chrono::milliseconds(restoreAfterMs));
    b->clock->advance(std::chrono::milliseconds(restoreAfterMs));
    using Restored = std::expected<bool, SyncEngineError>;
    for (const QString &id : {x, y}) EXPECT_EQ(await(a->engine->restoreHeld(id)), Restored(true));
    round();
    EXPECT_EQ(promptsOf(*a), made);
    EXPECT_EQ(promptsOf(*b), made);
    EXPECT_EQ(heldIds(*a), std::vector<std::string>{});
    EXPECT_EQ(heldIds(*b), std::vector<std::string>{});
    // The deletion served again under its own tag is a replay: A writes the restore again over
    // it, so B meets that, not the deletion.
    hostile("replay", {{"id", x.toStdString()}, {"version", 2}});
    EXPECT_EQ(a->cycle().replaysIgnored, 1);
    EXPECT_EQ(b->cycle().replaysIgnored, 0);
    EXPECT_EQ(promptsOf(*a), made);
    EXPECT_EQ(promptsOf(*b), made);

    a->editPrompt(QStringLiteral("x"), QStringLiteral("one by a"));
    b->editPrompt(QStringLiteral("y"), QStringLiteral("two by b"));
    round();
    const std::map<std::string, std::string> edited{{"x", "Plan: one by a"}, {"y", "Plan: two by b"}};
    EXPECT_EQ(promptsOf(*a), edited);
    EXPECT_EQ(promptsOf(*b), edited);

    a->dropPrompt(QStringLiteral("y"));
    b->dropPrompt(QStringLiteral("x"));
    round();
    EXPECT_EQ(promptsOf(*a), (std::map<std::string, std::string>{}));
    EXPECT_EQ(promptsOf(*b), (std::map<std::string, std::string>{}));
    // Each holds the deletion the other made, and neither has anything left to send.
    EXPECT_EQ(heldIds(*a), std::vector<std::string>{x.toStdString()});
    EXPECT_EQ(heldIds(*b), std::vector<std::string>{y.toStdString()});
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(await(b->states->pendingCount()), 0);
    EXPECT_EQ(a->engine->conflictCount() + b->engine->conflictCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, SyncEngineClocksApart,
    ::testing::Combine(::testing::Values(qint64(60'000), qint64(-60'000), qint64(23) * 3'600'000, qint64(-23) * 3'600'000),
                       ::testing::Values(qint64(0), qint64(30) * 60'000),
                       ::testing::Values(qint64(1000), qint64(2) * 86'400'000, qint64(3653) * 86'400'000)),
    [](const auto &info) {
        const qint64 b = std::get<0>(info.param);
        const std::string apart = std::abs(b) == 60'000 ? "AMinute" : "23Hours";
        const std::string restore = std::get<1>(info.param) == 0 ? "RestoredAtOnce" : "RestoredLater";
        const qint64 d = std::get<2>(info.param);
        const std::string deletion = d == 1000 ? "OneSecond" : d == 2 * 86'400'000LL ? "TwoDays" : "TenYears";
        return std::string(b > 0 ? "BAhead" : "BBehind") + apart + "_" + restore + "_DeletionAhead" + deletion;
    });

namespace {


// n things (at most four) in one sequence that holds every order of them as a run.
std::vector<int> everyOrder(std::size_t n) {
    static const char *const runs[] = {"", "1", "121", "123121321", "123412314231243121342132413214321"};
    std::vector<int> out;
    for (const char *c = runs[std::min<std::size_t>(n, 4)]; *c; ++c) out.push_back(*c - '1');
    return out;
}

// The versions of a record served one after another: the earlier ones once, then every order of
// the last four.
std::vector<int> servedInEveryOrder(const std::vector<int> &versions) {
    const std::size_t last = std::min<std::size_t>(versions.size(), 4), first = versions.size() - last;
    std::vector<int> out(versions.begin(), versions.begin() + qsizetype(first));
    for (int i : everyOrder(last)) out.push_back(versions[first + std::size_t(i)]);
    return out;
}

}  // namespace

// A prompt, a memory, or a chat with two messages, deleted by the server, brought back by Restore
// on A, then deleted by the user on A or on B. The server then serves every version it stored of
// the record (and of the chat's messages) again, in every order: the user's deletion stands on
// both devices, and no chat comes back, empty or whole. B then restores that deletion, and every
// version served again in every order leaves it standing on both.
class SyncEngineServedAgain : public SyncEnginePeer,
                              public ::testing::WithParamInterface<std::tuple<SyncType, bool, qint64, qint64>> {};

TEST_P(SyncEngineServedAgain, TheUsersDeletionAfterARestoreAndTheRestoreAfterItStand) {
    const auto [type, restorerDeletes, forgedAheadMs, bAheadMs] = GetParam();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(start);
    b->clock->setMs(start + bAheadMs);
    ASSERT_TRUE(peer.control(QStringLiteral("clock"), {{"offsetMs", -30'000}}));
    const QString r = QStringLiteral("r");
    const QString recordId = sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(type), r);
    QStringList records{recordId};
    const QStringList messages{QStringLiteral("r-1"), QStringLiteral("r-2")};
    if (type == SyncType::thread)
        for (const QString &m : messages) records << sync::SyncRecordIds::forEntity(QStringLiteral("message"), m);

    const auto make = [&](Device &d) {
        if (type == SyncType::prompt) return d.addPrompt(r, QStringLiteral("one"));
        if (type == SyncType::memory) {
            auto row = text::SyncJSON::parse(QStringLiteral(R"({"id":"r","content":"likes tea"})"));
            ASSERT_EQ(await(d.gateway->apply(type, row->asObject(), {})), SyncApplyResult::applied);
            return;
        }
        auto t = store::ChatThread::make(r, QStringLiteral("Trip"), store::fromMicroseconds(1'700'000'000'000'000),
                                         store::ThreadMode::singleChat, std::optional<QString>());
        d.context->insert(t);
        const QStringList said{QStringLiteral("Lisbon in May?"), QStringLiteral("Porto first.")};
        for (int i = 0; i < 2; ++i) {
            auto m = store::ChatMessage::make(messages[i], store::MessageRole::user, said[i],
                                              store::fromMicroseconds(1'700'000'000'001'000 + i * 1000));
            t->appendMessage(m);
            d.context->insert(m);
        }
        ASSERT_TRUE(d.context->save().has_value());
    };
    // What the device holds of it, in words; "(none)" when it is gone.
    const auto seen = [&](Device &d) -> std::string {
        if (type == SyncType::prompt) return d.promptContent(r).value_or(QStringLiteral("(none)")).toStdString();
        if (type == SyncType::memory) {
            const auto row = await(d.gateway->readChecked(type, r));
            if (!row) return "(unread)";
            return *row ? syncstore::SyncRowRead::string("content", (*row)->row).value_or(QString()).toStdString() : "(none)";
        }
        auto ctx = std::move(*d.container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), r)));
        if (!rows || rows->empty()) return "(none)";
        QStringList texts;
        for (const auto &m : rows->front()->allMessages()) texts << m->content();
        texts.sort();
        return (rows->front()->title() + QStringLiteral(": ") + texts.join(u'|')).toStdString();
    };
    const auto drop = [&](Device &d) {
        if (type == SyncType::prompt) return d.dropPrompt(r);
        if (type == SyncType::thread) {
            for (const QString &m : messages) {
                ASSERT_EQ(await(d.gateway->deleteEntity(SyncType::message, m)), SyncDeleteResult::gone);
            }
        }
        ASSERT_EQ(await(d.gateway->deleteEntity(type, r)), SyncDeleteResult::gone);
    };
    const auto round = [&] {
        EXPECT_EQ(endOf(a->cycle()), "done");
        EXPECT_EQ(endOf(b->cycle()), "done");
        EXPECT_EQ(endOf(a->cycle()), "done");
    };
    // Every stored version of each record served again, the chat's messages beside the chat's
    // own, each device syncing after each; the server is left serving what came last. False,
    // with a failure saying where, once a device holds anything but expected.
    const auto servedAgain = [&](const std::string &expected) -> bool {
        std::vector<std::vector<int>> orders;
        for (const QString &id : records) orders.push_back(servedInEveryOrder(peer.storedVersions(id)));
        EXPECT_GE(orders[0].size(), 33u);
        for (std::size_t k = 1; k < orders.size(); ++k) EXPECT_GE(orders[k].size(), 9u) << "message " << k;
        for (std::size_t step = 0; step < orders[0].size(); ++step) {
            std::string served;
            for (int k = 0; k < int(records.size()); ++k) {
                const auto &order = orders[std::size_t(k)];
                const int version = order[step % order.size()];
                if (!peer.control(QStringLiteral("sync/replay"), {{"id", records[k].toStdString()}, {"version", version}})) {
                    ADD_FAILURE() << "no version " << version << " of " << records[k].toStdString();
                    return false;
                }
                served += (k == 0 ? std::string(" record v") : " message v") + std::to_string(version);
            }
            const std::string endA = endOf(a->cycle()), endB = endOf(b->cycle());
            const std::string onA = seen(*a), onB = seen(*b);
            if (endA != "done" || endB != "done" || onA != expected || onB != expected) {
                ADD_FAILURE() << "step " << step << ", served" << served << ": A " << endA << " holds \"" << onA << "\", B " << endB
                              << " holds \"" << onB << "\", for \"" << expected << "\"";
                return false;
            }
        }
        round();
        EXPECT_EQ(seen(*a), expected);
        EXPECT_EQ(seen(*b), expected);
        EXPECT_EQ(await(a->states->pendingCount()), 0);
        EXPECT_EQ(await(b->states->pendingCount()), 0);
        return true;
    };

    ASSERT_NO_FATAL_FAILURE(make(*a));
    round();
    const std::string made = seen(*a);
    ASSERT_EQ(seen(*b), made);
    const QString stamp = sync::Hlc{start + forgedAheadMs, 0, QStringLiteral("ios-ffffffffffff")}.encode();
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", recordId.toStdString()},
                          {"type", sync::SyncTypes::wire(type).toStdString()}, {"hlc", stamp.toStdString()}});
    round();
    ASSERT_EQ(seen(*a), "(none)");
    ASSERT_EQ(seen(*b), "(none)");
    ASSERT_EQ(await(a->engine->restoreHeld(recordId)), (std::expected<bool, SyncEngineError>(true)));
    round();
    ASSERT_EQ(seen(*a), made);
    ASSERT_EQ(seen(*b), made);

    Device &deleter = restorerDeletes ? *a : *b;
    Device &other = restorerDeletes ? *b : *a;
    ASSERT_NO_FATAL_FAILURE(drop(deleter));
    round();
    ASSERT_EQ(seen(*a), "(none)");
    ASSERT_EQ(seen(*b), "(none)");
    ASSERT_TRUE(servedAgain("(none)"));
    const auto held = heldIds(other);
    EXPECT_NE(std::find(held.begin(), held.end(), recordId.toStdString()), held.end()) << "the deletion is not listed";
    EXPECT_EQ(heldIds(deleter), std::vector<std::string>{});

    // The user's deletion restored on the device that holds it: it stands the same way.
    ASSERT_EQ(await(other.engine->restoreHeld(recordId)), (std::expected<bool, SyncEngineError>(true)));
    round();
    ASSERT_EQ(seen(*a), made);
    ASSERT_EQ(seen(*b), made);
    ASSERT_TRUE(servedAgain(made));
    EXPECT_EQ(heldIds(*a), std::vector<std::string>{});
    EXPECT_EQ(heldIds(*b), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Replays, SyncEngineServedAgain,
    ::testing::Combine(::testing::Values(SyncType::prompt, SyncType::memory, SyncType::thread), ::testing::Bool(),
                       ::testing::Values(qint64(1000), qint64(3653) * 86'400'000),
                       ::testing::Values(qint64(23) * 3'600'000, qint64(-23) * 3'600'000)),
    [](const auto &info) {
        const SyncType type = std::get<0>(info.param);
        const std::string kind = type == SyncType::prompt ? "Prompt" : type == SyncType::memory ? "Memory" : "ChatWithMessages";
        return kind + (std::get<1>(info.param) ? "_DeletedWhereRestored" : "_DeletedOnTheOther") +
               (std::get<2>(info.param) == 1000 ? "_ForgedOneSecondAhead" : "_ForgedTenYearsAhead") +
               (std::get<3>(info.param) > 0 ? "_BAhead" : "_BBehind");
    });

// Every stored field of each entity named, read afresh from the file, by "<entity> <id>.<field>",
// each value as text of its kind; a message's place under its chat as the chat's id.
using StoredFields = std::map<std::string, std::string>;
std::string describe(const store::StoreValue &value) {
    if (const auto *n = std::get_if<qint64>(&value)) return "int " + std::to_string(*n);
    if (const auto *d = std::get_if<double>(&value)) return "real " + QString::number(*d, 'g', 17).toStdString();
    if (const auto *t = std::get_if<QString>(&value)) return "text " + t->toStdString();
    if (const auto *b = std::get_if<QByteArray>(&value)) return "bytes " + b->toHex().toStdString();
    return "null";
}
template <class T>
void addStored(Device &device, const QString &id, StoredFields &out) {
    auto ctx = std::move(*device.container->makeContext());
    auto rows = ctx->fetch(store::FetchDescriptor<T>(store::Predicate::equal(QStringLiteral("id"), id)));
    ASSERT_TRUE(rows);
    if (rows->empty()) return;
    const auto &entity = T::description();
    const QString prefix = entity.name + QLatin1Char(' ') + id + QLatin1Char('.');
    for (int i = 0; i < int(entity.fields.size()); ++i) {
        if (entity.fields[size_t(i)].kind == store::FieldKind::ToOne) continue;
        if (entity.parentRelationship && i == entity.parentRelationship->childOrderField) continue;
        out[(prefix + entity.fields[size_t(i)].name).toStdString()] = describe(rows->front()->rawValue(i));
    }
    if constexpr (std::is_same_v<T, store::ChatMessage>)
        if (const auto thread = rows->front()->thread()) out[(prefix + QStringLiteral("thread")).toStdString()] = thread->id().toStdString();
}

// The fields that differ, each as "before -> after"; "(none)" for one missing.
StoredFields differences(const StoredFields &before, const StoredFields &after) {
    StoredFields out;
    std::set<std::string> keys;
    for (const auto &[k, v] : before) keys.insert(k);
    for (const auto &[k, v] : after) keys.insert(k);
    for (const auto &k : keys) {
        const auto b = before.find(k), a = after.find(k);
        const std::string was = b == before.end() ? "(none)" : b->second, is = a == after.end() ? "(none)" : a->second;
        if (was != is) out[k] = was + " -> " + is;
    }
    return out;
}

// Restore brings each kind back as it stood before the deletion, field by field: also what sync
// leaves out (a message's attachments, a knowledge base's embedder and counts, a memory's
// embedding and use, a prompt's use, a chat's grounding text), and after the next cycle too.
TEST_F(SyncEnginePeer, ARestoredDeletionComesBackAsItWasForEveryKindHeld) {
    const auto chat = [](Device &d, const QString &id) {
        auto t = store::ChatThread::make(id, QStringLiteral("Trip"), store::fromMicroseconds(1'700'000'000'000'000),
                                         store::ThreadMode::singleChat, std::optional<QString>());
        t->setGroundingDocumentText(QStringLiteral("itinerary"));
        t->setLastReadMessageId(id + QStringLiteral("-2"));
        d.context->insert(t);
        auto first = store::ChatMessage::make(id + QStringLiteral("-1"), store::MessageRole::user, QStringLiteral("Lisbon in May?"),
                                              store::fromMicroseconds(1'700'000'000'500'000));
        auto second = store::ChatMessage::make(id + QStringLiteral("-2"), store::MessageRole::user, QStringLiteral("Porto first."),
                                               store::fromMicroseconds(1'700'000'000'001'000));
        second->setAttachments({store::ChatAttachment(id + QStringLiteral("-a"), QStringLiteral("map.png"), QStringLiteral("image/png"),
                                                      QStringLiteral("iVBORw0KGgo="), QStringLiteral("cHJldmlldw=="))});
        for (const auto &m : {first, second}) {
            t->appendMessage(m);
            d.context->insert(m);
        }
    };
    struct Case {
        const char *name;
        SyncType type;
        QString entityId;
        std::function<void(Device &)> make;
        std::function<void(Device &, StoredFields &)> read;
    };
    const std::vector<Case> cases{
        {"chat", SyncType::thread, QStringLiteral("t1"), [&](Device &d) { chat(d, QStringLiteral("t1")); },
         [](Device &d, StoredFields &f) {
             addStored<store::ChatThread>(d, QStringLiteral("t1"), f);
             for (const char *m : {"t1-1", "t1-2"}) addStored<store::ChatMessage>(d, QString::fromLatin1(m), f);
         }},
        {"message", SyncType::message, QStringLiteral("t2-2"), [&](Device &d) { chat(d, QStringLiteral("t2")); },
         [](Device &d, StoredFields &f) {
             addStored<store::ChatMessage>(d, QStringLiteral("t2-2"), f);
             addStored<store::ChatMessage>(d, QStringLiteral("t2-1"), f);
         }},
        {"knowledge base", SyncType::kbMeta, QStringLiteral("k1"),
         [](Device &d) {
             d.context->insert(store::KnowledgeBase::make(QStringLiteral("k1"), QStringLiteral("Docs"),
                                                          store::fromMicroseconds(1'700'000'000'000'000), QStringLiteral("openai"),
                                                          qint64(12), qint64(3)));
         },
         [](Device &d, StoredFields &f) { addStored<store::KnowledgeBase>(d, QStringLiteral("k1"), f); }},
        {"memory", SyncType::memory, QStringLiteral("mem1"),
         [](Device &d) {
             auto e = store::MemoryEntry::make(QStringLiteral("mem1"), QStringLiteral("Likes trains"), std::vector<float>{0.25f, -0.5f, 0.7f},
                                               QStringLiteral("t9"), QStringLiteral("Guide"), QStringList{QStringLiteral("travel")},
                                               store::fromMicroseconds(1'700'000'000'000'000),
                                               std::optional<store::Date>(store::fromMicroseconds(1'700'000'100'000'000)),
                                               QStringLiteral("openai"), QStringLiteral("preference"), 0.7f, true, true,
                                               QStringList{QStringLiteral("mem0")}, QStringLiteral("trains"));
             e->setAccessCount(7);
             e->setLastAccessedAt(store::fromMicroseconds(1'700'000'200'000'000));
             d.context->insert(e);
         },
         [](Device &d, StoredFields &f) { addStored<store::MemoryEntry>(d, QStringLiteral("mem1"), f); }},
        {"prompt", SyncType::prompt, QStringLiteral("pr1"),
         [](Device &d) {
             d.context->insert(store::SavedPrompt::make(QStringLiteral("pr1"), QStringLiteral("Plan"), QStringLiteral("one"),
                                                        QStringList{QStringLiteral("work")}, QStringLiteral("Writing"), qint64(5),
                                                        std::optional<store::Date>(store::fromMicroseconds(1'700'000'300'000'000)),
                                                        store::fromMicroseconds(1'700'000'000'000'000)));
         },
         [](Device &d, StoredFields &f) { addStored<store::SavedPrompt>(d, QStringLiteral("pr1"), f); }},
        {"agent", SyncType::agent, QStringLiteral("ag1"),
         [](Device &d) {
             d.context->insert(store::AgentProfile::make(QStringLiteral("ag1"), QStringLiteral("Guide"), QStringLiteral("Be brief."),
                                                         QStringLiteral("openai"), QStringLiteral("gpt-4o"), std::optional<bool>(true),
                                                         std::optional<QStringList>(QStringList{QStringLiteral("files")}),
                                                         QStringLiteral("map"), QStringLiteral("#112233"),
                                                         std::optional<QString>(QStringLiteral("owl"))));
         },
         [](Device &d, StoredFields &f) { addStored<store::AgentProfile>(d, QStringLiteral("ag1"), f); }},
        {"persona", SyncType::persona, QStringLiteral("pe1"),
         [](Device &d) {
             d.context->insert(store::Persona::make(QStringLiteral("pe1"), QStringLiteral("Tutor"), QStringLiteral("Explain."),
                                                    QStringLiteral("book"), QStringLiteral("#445566"), false,
                                                    store::fromMicroseconds(1'700'000'000'000'000)));
         },
         [](Device &d, StoredFields &f) { addStored<store::Persona>(d, QStringLiteral("pe1"), f); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        a->clock->advance(std::chrono::seconds(10));  // past the stamps the last restore took in
        c.make(*a);
        ASSERT_TRUE(a->context->save().has_value());
        ASSERT_EQ(a->cycle().outcome, SyncOutcome::done());
        StoredFields before;
        c.read(*a, before);
        ASSERT_FALSE(before.empty());

        const QString recordId = sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(c.type), c.entityId);
        const QString later = sync::Hlc{a->clock->nowMs() + 1000, 0, QStringLiteral("ios-ffffffffffff")}.encode();
        hostile("tombstone", {{"uid", uid.toStdString()}, {"id", recordId.toStdString()},
                              {"type", sync::SyncTypes::wire(c.type).toStdString()}, {"hlc", later.toStdString()}});
        ASSERT_EQ(a->cycle().outcome, SyncOutcome::done());
        StoredFields gone;
        c.read(*a, gone);
        EXPECT_LT(gone.size(), before.size()) << "the deletion took nothing";

        EXPECT_EQ(await(a->engine->restoreHeld(recordId)), (std::expected<bool, SyncEngineError>(true)));
        StoredFields after;
        c.read(*a, after);
        EXPECT_EQ(differences(before, after), StoredFields{});
        ASSERT_EQ(a->cycle().outcome, SyncOutcome::done());
        StoredFields synced;
        c.read(*a, synced);
        EXPECT_EQ(differences(before, synced), StoredFields{});
        EXPECT_TRUE(await(a->states->heldDeletions()).empty());
    }
}

// A deletion held before whole entities were (or beyond their bound) still comes back from its
// synced row, as it did.
TEST_F(SyncEnginePeer, ADeletionHeldWithoutItsEntityComesBackFromItsRow) {
    a->context->insert(store::SavedPrompt::make(QStringLiteral("p"), QStringLiteral("Plan"), QStringLiteral("one"), QStringList{},
                                                QStringLiteral("Writing"), qint64(5), std::nullopt,
                                                store::fromMicroseconds(1'700'000'000'000'000)));
    ASSERT_TRUE(a->context->save().has_value());
    ASSERT_EQ(a->cycle().outcome, SyncOutcome::done());
    const QString p = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p"));
    const QString later = sync::Hlc{a->clock->nowMs() + 1000, 0, QStringLiteral("ios-ffffffffffff")}.encode();
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", p.toStdString()}, {"type", "prompt"}, {"hlc", later.toStdString()}});
    ASSERT_EQ(a->cycle().outcome, SyncOutcome::done());
    auto listed = await(a->states->heldDeletions());
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(await(a->states->heldEntitiesChecked({p}))->size(), 1u);
    // Held again as listed: the row alone.
    ASSERT_TRUE(await(a->states->holdDeletionChecked(listed[0])).has_value());
    ASSERT_TRUE(await(a->states->heldEntitiesChecked({p}))->empty());

    EXPECT_EQ(await(a->engine->restoreHeld(p)), (std::expected<bool, SyncEngineError>(true)));
    const auto back = a->prompt(QStringLiteral("p"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->content(), QStringLiteral("one"));
    EXPECT_EQ(back->category(), QStringLiteral("Writing"));
    EXPECT_EQ(back->usageCount(), 0);  // what sync leaves out is not in its row
}

namespace {
// A chat of `messages` messages, the second of each pair with a small picture.
void addChat(Device &d, const QString &id, int messages) {
    auto t = store::ChatThread::make(id, QStringLiteral("Trip"), store::fromMicroseconds(1'700'000'000'000'000),
                                     store::ThreadMode::singleChat, std::optional<QString>());
    d.context->insert(t);
    for (int i = 0; i < messages; ++i) {
        auto m = store::ChatMessage::make(QStringLiteral("%1-%2").arg(id).arg(i), store::MessageRole::user,
                                          QStringLiteral("line %1").arg(i), store::fromMicroseconds(1'700'000'000'001'000 + i));
        if (i % 2) m->setAttachments({store::ChatAttachment::make(QStringLiteral("p.png"), QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="))});
        t->appendMessage(m);
        d.context->insert(m);
    }
    ASSERT_TRUE(d.context->save().has_value());
}
}  // namespace

// A chat deleted elsewhere comes as a tombstone for each message, then one for the chat: the
// holdings of a pulled page are synced to disk together, so the syncs of both files grow with
// the pages, not with the messages. The holdings are on disk before any deletion: a power cut
// that keeps only what the state store synced still lists them, and the chat comes back whole.
TEST_F(SyncEnginePeer, APulledChatDeletionSyncsItsHoldingsOncePerPage) {
    const test::SyncedLengths synced;
    for (const int messages : {40, 2 * SyncEngine::pageLimit + 40}) {
        SCOPED_TRACE(messages);
        a = std::make_unique<Device>(QStringLiteral("aaaaaaaaaaaa"), peer.baseUrl(), token);
        b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token);  // its files opened through it
        const QString chat = QStringLiteral("C%1").arg(messages);
        addChat(*a, chat, messages);
        ASSERT_EQ(a->cycle().outcome, SyncOutcome::done());
        ASSERT_EQ(b->cycle().outcome, SyncOutcome::done());
        ASSERT_TRUE(b->exists<store::ChatMessage>(chat + QStringLiteral("-0")));

        const QString thread = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), chat);
        // Stamped as a device stamps a chat's deletion: the chat's own first, its messages' after.
        qint64 ms = b->clock->nowMs() + 1000;
        const qint64 chatMs = ms++;
        const auto tombstone = [&](const QString &type, const QString &id, qint64 at) {
            const QString stamp = sync::Hlc{at, 0, QStringLiteral("ios-ffffffffffff")}.encode();
            hostile("tombstone", {{"uid", uid.toStdString()}, {"id", id.toStdString()}, {"type", type.toStdString()}, {"hlc", stamp.toStdString()}});
        };
        for (int i = 0; i < messages; ++i)
            tombstone(QStringLiteral("message"), sync::SyncRecordIds::forEntity(QStringLiteral("message"), QStringLiteral("%1-%2").arg(chat).arg(i)), ms++);
        tombstone(QStringLiteral("thread"), thread, chatMs);
        const int pages = (messages + 1 + SyncEngine::pageLimit - 1) / SyncEngine::pageLimit;

        const QString stateDir = QFileInfo(b->statePath()).path();
        const QString library = b->dir.filePath(QStringLiteral("default.store"));
        const int stateBefore = test::SyncedLengths::syncsUnder(stateDir), libraryBefore = test::SyncedLengths::syncsUnder(library);
        ASSERT_EQ(b->cycle().outcome, SyncOutcome::done());
        const int stateSyncs = test::SyncedLengths::syncsUnder(stateDir) - stateBefore;
        const int librarySyncs = test::SyncedLengths::syncsUnder(library) - libraryBefore;
        std::cout << messages << " messages over " << pages << " pages: " << stateSyncs << " syncs of the state store, "
                  << librarySyncs << " of the library\n";
        ASSERT_FALSE(b->exists<store::ChatThread>(chat));
        // A holding's commit and a checkpoint at most for each page.
        EXPECT_LE(stateSyncs, 2 * pages);
        // Each page's commit and the chat's deletion, which commits before it stops owned work.
        EXPECT_LE(librarySyncs, 2 * pages + 2);

        const QString log = b->statePath() + QStringLiteral("-wal");
        QFile header(log);
        ASSERT_TRUE(header.open(QIODevice::ReadOnly));
        const qint64 kept = test::SyncedLengths::of(log);
        b->cutStateBackTo(Device::LogMark{kept, kept >= 32 ? header.read(32).mid(16, 8) : QByteArray()});
        EXPECT_EQ(await(b->states->heldDeletions()).size(), size_t(messages + 1));
        EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
        EXPECT_EQ(await(b->engine->restoreHeld(thread)), (std::expected<bool, SyncEngineError>(true)));
        EXPECT_EQ(rowsOf<store::ChatMessage>(*b), messages);
        EXPECT_TRUE(await(b->states->heldDeletions()).empty());
    }
}

namespace {
// The device's gateway, noting how much of the entities' stored fields each read loads.
struct MeasuringGateway final : ForwardingGateway {
    using ForwardingGateway::ForwardingGateway;
    qint64 loaded = 0;      // in all
    qint64 mostAtOnce = 0;  // by one read
    QCoro::Task<std::expected<std::vector<std::optional<SyncRow>>, SyncGatewayError>> storedFieldsChecked(
        std::vector<std::pair<SyncType, QString>> entities) override {
        auto reading = inner.storedFieldsChecked(std::move(entities));
        auto read = co_await std::move(reading);
        if (read) {
            qint64 bytes = 0;
            for (const auto &fields : *read)
                if (fields) bytes += text::SyncJSON::object(*fields).canonicalBytes().size();
            loaded += bytes;
            mostAtOnce = std::max(mostAtOnce, bytes);
        }
        co_return read;
    }
};
}  // namespace

// Three pictures of 22 MiB are past the 64 MiB the held entities keep, whether in three chats
// deleted at once or in one: the holding reads their sizes first, loads only what it keeps, no
// more than one picture or a chunk at a time, and the one left out is counted, so the list says
// which comes back without its attachments.
TEST_F(SyncEnginePeer, AHoldingPastTheBoundLoadsOnlyWhatItKeepsAndSaysWhatComesBackWithoutAttachments) {
    constexpr qint64 picture = 22LL * 1024 * 1024;
    struct Case {
        const char *name;
        int chats;
        int picturesEach;
    };
    for (const Case &c : {Case{"three chats", 3, 1}, Case{"one chat", 1, 3}}) {
        SCOPED_TRACE(c.name);
        a = std::make_unique<Device>(QStringLiteral("aaaaaaaaaaaa"), peer.baseUrl(), token);
        QStringList chats;
        for (int n = 0; n < c.chats; ++n) {
            const QString id = QStringLiteral("%1-%2").arg(QString::fromLatin1(c.name).left(3)).arg(n);
            auto t = store::ChatThread::make(id, QStringLiteral("Trip %1").arg(n), store::fromMicroseconds(1'700'000'000'000'000),
                                             store::ThreadMode::singleChat, std::optional<QString>());
            a->context->insert(t);
            for (int i = 0; i <= c.picturesEach; ++i) {
                auto m = store::ChatMessage::make(QStringLiteral("%1-%2").arg(id).arg(i), store::MessageRole::user, QStringLiteral("Look"),
                                                  store::fromMicroseconds(1'700'000'000'001'000 + i));
                if (i > 0)
                    m->setAttachments({store::ChatAttachment::make(QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"),
                                                                   QString(picture, QLatin1Char('A')))});
                t->appendMessage(m);
                a->context->insert(m);
            }
            ASSERT_TRUE(a->context->save().has_value());
            chats << id;
        }
        ASSERT_EQ(a->cycle().outcome, SyncOutcome::done());

        qint64 ms = a->clock->nowMs() + 1000;
        for (const QString &id : chats) {
            const QString stamp = sync::Hlc{ms++, 0, QStringLiteral("ios-ffffffffffff")}.encode();
            hostile("tombstone", {{"uid", uid.toStdString()}, {"id", sync::SyncRecordIds::forEntity(QStringLiteral("thread"), id).toStdString()},
                                  {"type", "thread"}, {"hlc", stamp.toStdString()}});
        }
        MeasuringGateway measuring(*a->gateway);
        const auto engine = engineOn(*a, measuring);
        ASSERT_EQ(await(engine->runCycle()).outcome, SyncOutcome::done());
        for (const QString &id : chats) ASSERT_FALSE(a->exists<store::ChatThread>(id));

        qint64 held = 0;
        int heldWhole = 0;
        for (const QString &id : chats) {
            const auto entities = await(a->states->heldEntitiesChecked({sync::SyncRecordIds::forEntity(QStringLiteral("thread"), id)}));
            ASSERT_TRUE(entities);
            for (const auto &e : *entities) {
                held += e.fields.size();
                heldWhole += e.fields.size() > picture ? 1 : 0;
            }
        }
        std::cout << c.name << ": " << measuring.loaded << " bytes loaded for " << held << " held, at most " << measuring.mostAtOnce
                  << " by one read\n";
        RecordProperty(std::string(c.name) + " peak bytes loaded at once", std::to_string(measuring.mostAtOnce));
        EXPECT_LE(held, SyncHeldDeletion::entitiesMaxBytes);
        EXPECT_EQ(heldWhole, 2) << "two of the three pictures fit the bound";
        EXPECT_LE(measuring.loaded, held + 1024 * 1024) << "loaded what the bound left out";
        EXPECT_LE(measuring.mostAtOnce, std::max(SyncEngine::heldChunkBytes, picture + 64 * 1024));
        // Listed with what comes back without its attachments: the last picture held.
        int without = 0;
        for (const auto &h : await(a->states->heldDeletions())) without += h.withoutAttachments;
        EXPECT_EQ(without, 1);
        const auto last = await(a->states->heldDeletions()).front();  // newest first
        EXPECT_EQ(last.recordId, sync::SyncRecordIds::forEntity(QStringLiteral("thread"), chats.back()));
        EXPECT_EQ(last.withoutAttachments, 1);
    }
}

// Every device that keeps the same loser makes the same copy, as one version: met from the other
// device (here read back when its own copy is refused) it is no rival, and an edit of it stands
// on both devices without a further copy.
TEST_F(SyncEnginePeer, TheSameConflictCopyMadeOnTwoDevicesIsOneVersion) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("base"));
    EXPECT_EQ(a->cycle(), doneWith(0, 1));
    EXPECT_EQ(b->cycle(), doneWith(1, 0));
    a->editPrompt(QStringLiteral("p"), QStringLiteral("from a"));
    EXPECT_EQ(a->cycle().pushed, 1);
    // b writes over the base, not having met a's edit; then a settles the pair and keeps its own
    // edit as the copy.
    hostile("replay", {{"id", recordId("p")}, {"version", 1}});
    b->clock->advance(std::chrono::milliseconds(1000));
    b->editPrompt(QStringLiteral("p"), QStringLiteral("from b"));
    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    auto onA = a->prompts();
    ASSERT_EQ(onA.size(), 2u);
    EXPECT_EQ(onA.at(QStringLiteral("p")), QStringLiteral("Plan: from b"));
    std::erase_if(onA, [](const auto &p) { return p.first == QStringLiteral("p"); });
    const QString copy = onA.begin()->first;
    EXPECT_EQ(onA.begin()->second, QStringLiteral("Plan(conflict): from a"));

    // a's edit served again, a's copy kept out of the feed: b settles the same pair and makes the
    // same copy, and its user edits that before b sends anything or meets a's.
    const std::string copyRecord = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), copy).toStdString();
    hostile("hide", {{"id", copyRecord}, {"hidden", true}});
    hostile("replay", {{"id", recordId("p")}, {"version", 2}});
    ASSERT_TRUE(await(b->engine->pull(*b->ring)).has_value());
    EXPECT_EQ(b->prompts(), a->prompts());
    b->editPrompt(copy, QStringLiteral("kept"));
    hostile("hide", {{"id", copyRecord}, {"hidden", false}});
    hostile("replay", {{"id", copyRecord}, {"version", 1}});  // listed again as it stands

    EXPECT_EQ(b->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(b->promptContent(copy), QStringLiteral("kept"));
    EXPECT_EQ(a->cycle().outcome, SyncOutcome::done());
    EXPECT_EQ(a->promptContent(copy), QStringLiteral("kept"));
    EXPECT_EQ(a->prompts(), b->prompts());
    EXPECT_EQ(a->prompts().size(), 2u);
    EXPECT_EQ(a->engine->conflictCount() + b->engine->conflictCount(), 0);
}
