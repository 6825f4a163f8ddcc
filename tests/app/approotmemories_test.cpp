// The assembled application through its real composition root: memories (remembered replies, the
// memory sheets, browser and settings, the digest), knowledge bases, watched folders and
// embeddings. Each test here is a promise the running application keeps only if the root wires the
// service in.
#include "approottest.h"

#include "embedding/hashingembedder.h"
#include "knowledge/keptsearchindexes.h"
#include "knowledge/knowledgeranker.h"

#include <sys/stat.h>

namespace {

// The chat's memory is the root's one service: a reply's exchange is stored, and the chat's
// next request carries it.
TEST_F(AppRootTest, AReplyIsRememberedAndTheNextRequestCarriesIt) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, anthropicStream("The spare key is under the blue flowerpot."),
                                 {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    readyToSend(QStringLiteral("anthropic"));
    ASSERT_TRUE(root->memory().memory);
    auto thread = chatWith(QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-5"));
    auto chat = root->chats().live(thread);
    const QString question = QStringLiteral("Where did I put the spare key?");

    chat->setInputText(question);
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() >= 1 && !chat->isGenerating(); }));
    auto stored = [&] {
        return root->context().fetchCount(store::MemoryEntry::description(), {}).value_or(0);
    };
    ASSERT_TRUE(test::runUntil([&] { return stored() == 1; }));
    EXPECT_FALSE(server.requests().front().body.contains("blue flowerpot"));

    chat->setInputText(question);
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() >= 2 && !chat->isGenerating(); }));
    EXPECT_TRUE(server.requests().back().body.contains("blue flowerpot"));
    test::runUntil([&] { return root->isLaunchWorkIdle(); });
}

// Smart extraction runs through the root's completion on a provider allowed in the background,
// and what it returns is what is remembered.
TEST_F(AppRootTest, FactsExtractedByABackgroundModelAreRemembered) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &request) {
        const QByteArray reply = request.body.contains("precise fact extractor")
                                     ? QByteArray(R"([{"text": "The user's boat is called Otter", "category": "fact"}])")
                                     : QByteArray("Your boat is called Otter, and it is moored at the north pier next to "
                                                  "the old lighthouse, as you told me when we planned the trip.");
        return test::Reply::text(200, anthropicStream(reply), {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    readyToSend(QStringLiteral("anthropic"));
    ASSERT_TRUE(root->memory().extraction);
    auto thread = chatWith(QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-5"));
    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("What is my boat called?"));
    chat->sendMessage();
    auto facts = [&] {
        auto rows = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>());
        return rows ? *rows : std::vector<std::shared_ptr<store::MemoryEntry>>{};
    };
    ASSERT_TRUE(test::runUntil([&] { return !facts().empty() && !chat->isGenerating(); }));
    const auto stored = facts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->content(), QStringLiteral("The user's boat is called Otter"));
    EXPECT_EQ(stored[0]->category(), QStringLiteral("fact"));
    bool askedTheBackgroundModel = false;
    for (const auto &r : server.requests()) askedTheBackgroundModel |= r.body.contains("claude-haiku-4-5");
    EXPECT_TRUE(askedTheBackgroundModel);
    test::runUntil([&] { return root->isLaunchWorkIdle(); });
}

// A model call a feature asks for by name goes through the root's completion, once consented.
TEST_F(AppRootTest, AnExplicitMemoryCompletionNeedsConsentAndReachesTheNamedModel) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, anthropicStream("Otter"), {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("anthropic")));
    start();
    ASSERT_TRUE(root->memory().extraction);
    auto ask = [&] {
        return test::await(root->memory().extraction->runCompletion(QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-1"),
                                                                    QStringLiteral("Answer in one word."),
                                                                    QStringLiteral("What is my boat called?")));
    };
    EXPECT_THROW(ask(), budget::AIConsentManager::ConsentRequiredError);
    EXPECT_TRUE(server.requests().empty());
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    EXPECT_EQ(ask(), QStringLiteral("Otter"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].body.contains("claude-opus-4-1"));
    test::runUntil([&] { return root->isLaunchWorkIdle(); });
}

// The digest is the root's: forced, it writes through the background model and stores a summary.
TEST_F(AppRootTest, TheWeeklyDigestIsWrittenByTheBackgroundModelAndStored) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &request) {
        const QByteArray reply = request.body.contains("personal digests") ? QByteArray("- You sail a boat called Otter")
                                                                            : QByteArray("ok");
        return test::Reply::text(200, anthropicStream(reply), {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    readyToSend(QStringLiteral("anthropic"));
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    ASSERT_TRUE(root->memory().digest);
    for (const char *note : {"Sails on Sundays", "Boat is called Otter", "Moored at the north pier"}) {
        auto e = store::MemoryEntry::make();
        e->setContent(QString::fromLatin1(note));
        root->context().insert(e);
    }
    ASSERT_TRUE(root->context().save().has_value());
    const auto outcome = test::await(root->memory().digest->generateAndStore(&root->context(), true));
    ASSERT_EQ(outcome.kind, memory::MemoryDigestService::Outcome::Kind::generated);
    EXPECT_EQ(outcome.digestText, QStringLiteral("- You sail a boat called Otter"));
    store::FetchDescriptor<store::MemoryEntry> summaries(
        store::Predicate::equal(QStringLiteral("category"), QStringLiteral("summary")));
    auto rows = root->context().fetch(summaries);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front()->content(), outcome.digestText);
}

// Memories a restore brought in move to the selected embedder as background work, through the
// root's memory and embedding services: the background switch decides, not consent alone.
TEST_F(AppRootTest, ARestoresReembeddingIsBackgroundWork) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &request) {
        const auto body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        nlohmann::json data = nlohmann::json::array();
        if (body.is_object() && body.contains("input"))
            for (std::size_t i = 0; i < body["input"].size(); ++i)
                data.push_back({{"index", i}, {"embedding", {0.6, 0.8, 0.0}}});
        return test::Reply::text(200, QByteArray::fromStdString(nlohmann::json{{"data", data}}.dump()),
                                 {{"Content-Type", "application/json"}});
    });
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("custom"));
    defaults->setValue(embedding::EmbeddingService::customBaseURLKey, server.url(QStringLiteral("/v1")));
    defaults->setValue(embedding::EmbeddingService::customModelKey, QStringLiteral("embed-model"));
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    ASSERT_TRUE(root->memory().memory);
    for (const char *text : {"The boat is called Otter.", "The spare key is under the flowerpot."}) {
        auto e = store::MemoryEntry::make();
        e->setId(text::makeUUIDString());
        e->setContent(QString::fromLatin1(text));
        e->setEmbedding(std::vector<float>{1, 0});
        e->setEmbeddingProvider(QStringLiteral("local"));
        root->context().insert(e);
    }
    ASSERT_TRUE(root->context().save().has_value());
    auto tags = [&] {
        QStringList out;
        if (auto rows = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>()))
            for (const auto &e : *rows) out << e->embeddingProvider();
        out.sort();
        return out;
    };
    auto restore = [&] { return test::await(memory::BackupReembed::run(root->memory().memory, &root->context())); };

    // Consent given, the background switch off: nothing leaves the device.
    EXPECT_EQ(restore(), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(tags(), (QStringList{QStringLiteral("local"), QStringLiteral("local")}));

    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    EXPECT_EQ(restore(), 2);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(tags(), (QStringList{QStringLiteral("custom"), QStringLiteral("custom")}));
}

// The add-memory sheet made by the root's memory screens, over its memory service and store.
std::vector<std::shared_ptr<store::MemoryEntry>> memoriesIn(store::ModelContext &context) {
    auto rows = context.fetch(store::FetchDescriptor<store::MemoryEntry>());
    return rows ? *rows : std::vector<std::shared_ptr<store::MemoryEntry>>{};
}

// Saves and waits for the sheet to close or fail; says whether it closed.
bool saveAndWait(memoryscreens::AddMemoryViewModel &sheet) {
    bool closed = false;
    QObject::connect(&sheet, &memoryscreens::AddMemoryViewModel::dismissed, [&] { closed = true; });
    sheet.save();
    EXPECT_TRUE(sheet.isSaving());
    EXPECT_FALSE(sheet.canSave()) << "one save at a time";
    EXPECT_TRUE(test::runUntil([&] { return !sheet.isSaving(); }));
    return closed;
}

TEST_F(AppRootTest, TheAddMemorySheetStoresAPinnedMemoryAndClosesOnANearDuplicateToo) {
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    auto sheet = root->memoryScreens().makeAddMemory();
    sheet->setContent(QStringLiteral("My project uses strict concurrency everywhere"));
    sheet->setCategory(QStringLiteral("decision"));
    sheet->setTagsText(QStringLiteral("swift, project-x"));
    ASSERT_TRUE(saveAndWait(*sheet));
    auto stored = memoriesIn(root->context());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->content(), QStringLiteral("My project uses strict concurrency everywhere"));
    EXPECT_EQ(stored[0]->category(), QStringLiteral("decision"));
    EXPECT_EQ(stored[0]->tags(), (QStringList{QStringLiteral("swift"), QStringLiteral("project-x"), QStringLiteral("user_created")}));
    EXPECT_TRUE(stored[0]->isPinned());
    EXPECT_EQ(stored[0]->embeddingProvider(), QStringLiteral("local"));

    // The same text again is dropped by memory: not an error, the sheet closes.
    auto again = root->memoryScreens().makeAddMemory();
    again->setContent(QStringLiteral("My project uses strict concurrency everywhere"));
    EXPECT_TRUE(saveAndWait(*again));
    EXPECT_FALSE(again->showingError());
    EXPECT_EQ(memoriesIn(root->context()).size(), 1u);
}

TEST_F(AppRootTest, AFailedAddMemoryKeepsTheSheetsFieldsAndSaysWhy) {
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("openai"));
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();  // no OpenAI key
    auto sheet = root->memoryScreens().makeAddMemory();
    sheet->setContent(QStringLiteral("Remember the boat's name"));
    sheet->setCategory(QStringLiteral("fact"));
    sheet->setTagsText(QStringLiteral("boat"));
    EXPECT_FALSE(saveAndWait(*sheet));
    ASSERT_TRUE(sheet->showingError());
    EXPECT_TRUE(sheet->alertMessage().contains(QStringLiteral("OpenAI"))) << sheet->alertMessage().toStdString();
    EXPECT_TRUE(sheet->alertMessage().endsWith(QStringLiteral(". Your text is still here, so you can try again.")))
        << sheet->alertMessage().toStdString();
    EXPECT_TRUE(memoriesIn(root->context()).empty());
    sheet->dismissAlert();
    EXPECT_FALSE(sheet->showingError());
    EXPECT_EQ(sheet->content(), QStringLiteral("Remember the boat's name"));
    EXPECT_EQ(sheet->category(), QStringLiteral("fact"));
    EXPECT_EQ(sheet->tagsText(), QStringLiteral("boat"));
    EXPECT_TRUE(sheet->isPinned());
    EXPECT_TRUE(sheet->canSave());
}

// A sheet closed while its save waits on the embedder's answer: the memory is still stored.
TEST_F(AppRootTest, AnAddMemorySheetClosedMidSaveStillStoresTheMemory) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        const nlohmann::json body{{"data", {{{"index", 0}, {"embedding", {0.6, 0.8}}}}}};
        return test::Reply::text(200, QByteArray::fromStdString(body.dump()), {{"Content-Type", "application/json"}});
    });
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("custom"));
    defaults->setValue(embedding::EmbeddingService::customBaseURLKey, server.url(QStringLiteral("/v1")));
    defaults->setValue(embedding::EmbeddingService::customModelKey, QStringLiteral("embed-model"));
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    auto sheet = root->memoryScreens().makeAddMemory();
    sheet->setContent(QStringLiteral("The spare key is under the blue flowerpot"));
    sheet->save();
    ASSERT_TRUE(sheet->isSaving());
    sheet.reset();
    ASSERT_TRUE(test::runUntil([&] { return memoriesIn(root->context()).size() == 1; }));
    EXPECT_EQ(memoriesIn(root->context())[0]->embeddingProvider(), QStringLiteral("custom"));
    EXPECT_EQ(server.requests().size(), 1u);
}

// The memory browser the main window shows for its destination: it follows saves of any
// context, searches all memories, pins and deletes, and a hit deleted elsewhere leaves.
TEST_F(AppRootTest, TheMemoryBrowserFollowsTheStoreSearchesPinsAndDeletes) {
    start();
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::memory);
    window->setSelectedMemoryDestination(shell::MacMemoryDestination::browser);
    auto *browser = qobject_cast<memoryscreens::MemoryBrowserViewModel *>(window->memoryScreen());
    ASSERT_TRUE(browser);
    QAbstractItemModelTester entriesTester(browser->entries(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester resultsTester(browser->results(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(browser->showsEntries());
    EXPECT_EQ(browser->emptyTitle(), QStringLiteral("No Memories Yet"));

    // Stored through the memory service by another context: the list shows it after the save.
    auto other = root->context().container()->makeContext();
    ASSERT_TRUE(other.has_value());
    auto remember = [&](const QString &text, const QString &category) {
        chat::MemoryStoreRequest r;
        r.text = text;
        r.category = category;
        r.importance = 0.5;
        return test::await(root->memory().memory->store(r, other->get(), std::nullopt, {}));
    };
    auto boat = remember(QStringLiteral("The boat is called Otter and is moored at the north pier"), QStringLiteral("fact"));
    auto tea = remember(QStringLiteral("Prefers green tea in the morning"), QStringLiteral("preference"));
    ASSERT_TRUE(boat && tea);
    ASSERT_TRUE(test::runUntil([&] { return browser->entries()->count() == 2; }));
    EXPECT_EQ(browser->entriesHeader(), QStringLiteral("2 Memories"));
    browser->selectFilter(1);  // Facts
    EXPECT_EQ(browser->entries()->count(), 1);
    browser->selectFilter(0);

    // A search over all memories; its access counts reach the cards.
    browser->setSearchQuery(QStringLiteral("the boat Otter at the north pier"));
    browser->performSearch();
    EXPECT_TRUE(browser->isSearching());
    ASSERT_TRUE(test::runUntil([&] { return !browser->isSearching(); }));
    ASSERT_TRUE(browser->showsResults());
    EXPECT_EQ(browser->results()->index(0).data(memoryscreens::MemoryCardListModel::EntryIdRole).toString(), boat->id());
    ASSERT_TRUE(test::runUntil([&] {
        for (int i = 0; i < browser->entries()->count(); ++i)
            if (browser->entries()->row(i).id == boat->id()) return browser->entries()->row(i).accessCount == 1;
        return false;
    }));

    // Pinned from the card; then the hit is deleted elsewhere and leaves the results.
    browser->togglePin(boat->id());
    ASSERT_TRUE(test::runUntil([&] {
        for (int i = 0; i < browser->entries()->count(); ++i)
            if (browser->entries()->row(i).id == boat->id()) return browser->entries()->row(i).isPinned;
        return false;
    }));
    ASSERT_TRUE(root->memory().memory->forget(boat->id(), **other).has_value());
    ASSERT_TRUE(test::runUntil([&] { return !browser->showsResults(); }));
    EXPECT_TRUE(browser->showsEntries());
    EXPECT_EQ(browser->entries()->count(), 1);
    browser->deleteEntry(tea->id());
    ASSERT_TRUE(test::runUntil([&] { return browser->entries()->count() == 0; }));

    // Back starts the screen afresh.
    window->clearSelectedMemoryDestination();
    EXPECT_EQ(window->memoryScreen(), nullptr);
}

// The application's window: the memory section's settings lead to the browser, the map and the
// knowledge bases; Back leaves them.
TEST_F(AppRootTest, TheWindowsMemorySettingsOpenTheBrowserAndBackLeavesIt) {
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    chat::MemoryStoreRequest r;
    r.text = QStringLiteral("The boat is called Otter");
    r.category = QStringLiteral("fact");
    auto stored = test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {}));
    ASSERT_TRUE(stored);
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::memory);
    QQuickItem *browse = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (browse = test::findItem(window->contentItem(), "memory-open-browser")); }));
    EXPECT_EQ(test::findItem(window->contentItem(), "memory-count-line")->property("text").toString(),
              QStringLiteral("1 memory stored"));
    QMetaObject::invokeMethod(browse, "clicked");
    EXPECT_EQ(root->mainWindow()->selectedMemoryDestination(), shell::MacMemoryDestination::browser);
    QQuickItem *back = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (back = test::findItem(window->contentItem(), "memory-browser-back")); }));
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), "memory-card-" + stored->id()); }));
    QMetaObject::invokeMethod(back, "clicked");
    EXPECT_EQ(root->mainWindow()->selectedMemoryDestination(), std::nullopt);
    EXPECT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), "memory-browser"); }));

    // The map: the memory is a dot of its day.
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "memory-open-graph"), "clicked");
    EXPECT_EQ(root->mainWindow()->selectedMemoryDestination(), shell::MacMemoryDestination::graph);
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), "memory-dot-" + stored->id()); }));
    // A dot's detail: the particulars of the memory, gone with it.
    auto *map = qobject_cast<memoryscreens::MemoryMapViewModel *>(root->mainWindow()->memoryScreen());
    ASSERT_TRUE(map);
    map->showDetail(stored->id());
    QQuickItem *content = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (content = test::findItem(window->contentItem(), "memory-detail-content")); }));
    EXPECT_EQ(content->property("text").toString(), QStringLiteral("The boat is called Otter"));
    QStringList labels;
    for (const auto &p : map->detail().value(QStringLiteral("particulars")).toList())
        labels << p.toMap().value(QStringLiteral("label")).toString() + u'=' + p.toMap().value(QStringLiteral("value")).toString();
    ASSERT_EQ(labels.size(), 2) << labels.join(u';').toStdString();
    EXPECT_TRUE(labels[0].startsWith(QStringLiteral("Created="))) << labels[0].toStdString();
    EXPECT_EQ(labels[1], QStringLiteral("Accessed=0 times"));
    ASSERT_TRUE(root->memory().memory->forget(stored->id(), root->context()).has_value());
    ASSERT_TRUE(test::runUntil([&] { return map->detail().isEmpty(); }));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "memory-detail-done"), "clicked");
    EXPECT_FALSE(map->showingDetail());
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "memory-map-back"), "clicked");
    EXPECT_EQ(root->mainWindow()->selectedMemoryDestination(), std::nullopt);

    // The knowledge bases, empty so far.
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "memory-open-knowledge"), "clicked");
    QQuickItem *empty = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (empty = test::findItem(window->contentItem(), "knowledge-empty")); }));
    EXPECT_TRUE(empty->isVisible());
}

// Every memory screen in the application's window, empty and filled, in light and dark: each
// picture is saved beside the test's data, and in each the screen's telling item is drawn in the
// colours of its appearance.
TEST_F(AppRootTest, TheMemoryScreensAreDrawnEmptyAndFilledInLightAndDark) {
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1100, 720);
    auto *main = root->mainWindow();
    main->setSelectedSection(shell::MacSidebarSection::memory);
    const QString folder = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());

    // The item's part of the picture: drawn means more than one colour in it.
    const auto region = [&](const QImage &picture, QQuickItem *item) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const qreal dpr = picture.devicePixelRatio();
        return picture.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toRect().intersected(picture.rect()));
    };
    const auto colours = [](const QImage &part) {
        QSet<QRgb> seen;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) seen.insert(part.pixel(x, y));
        return seen.size();
    };
    struct Screen {
        std::optional<QString> destination;  // none: the memory settings
        QString marker;
        bool open = true;  // false: what is shown stays
    };
    const auto shoot = [&](const QString &name, const Screen &screen) {
        if (!screen.open) {
        } else if (screen.destination) {
            main->openMemoryDestination(*screen.destination);
        } else {
            main->clearSelectedMemoryDestination();
        }
        QQuickItem *item = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            item = test::findItem(window->contentItem(), screen.marker);
            return item && item->isVisible() && item->width() > 0 && item->height() > 0;
        })) << name.toStdString();
        QImage light, dark;
        for (const char *scheme : {"light", "dark"}) {
            root->theme()->setColorSchemeSetting(QString::fromLatin1(scheme));
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == (scheme[0] == 'd'); }));
            test::spinFor(std::chrono::milliseconds(80));
            const QImage picture = window->grabWindow();
            ASSERT_FALSE(picture.isNull());
            EXPECT_TRUE(picture.save(QDir(folder).filePath(QStringLiteral("memory-%1-%2.png").arg(name, QLatin1String(scheme)))));
            (scheme[0] == 'd' ? dark : light) = region(picture, item);
        }
        EXPECT_GE(colours(light), 2) << name.toStdString() << ": nothing drawn in light";
        EXPECT_GE(colours(dark), 2) << name.toStdString() << ": nothing drawn in dark";
        EXPECT_NE(light, dark) << name.toStdString() << ": the appearance did not change it";
    };

    shoot(QStringLiteral("settings-empty"), {std::nullopt, QStringLiteral("memory-count-line")});
    EXPECT_EQ(test::findItem(window->contentItem(), "memory-count-line")->property("text").toString(),
              QStringLiteral("0 memories stored"));
    shoot(QStringLiteral("browser-empty"), {QStringLiteral("browser"), QStringLiteral("memory-empty-state")});
    shoot(QStringLiteral("map-empty"), {QStringLiteral("graph"), QStringLiteral("memory-map-empty")});
    shoot(QStringLiteral("knowledge-empty"), {QStringLiteral("knowledgeBases"), QStringLiteral("knowledge-empty")});

    chat::MemoryStoreRequest r;
    r.text = QStringLiteral("The boat is called Otter");
    r.category = QStringLiteral("fact");
    auto stored = test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {}));
    ASSERT_TRUE(stored);
    auto base = store::KnowledgeBase::make(text::makeUUIDString(), QStringLiteral("Docs"), store::currentDate(),
                                           QStringLiteral("local"), 12, 2);
    root->context().insert(base);
    ASSERT_TRUE(root->context().save().has_value());

    shoot(QStringLiteral("settings-filled"), {std::nullopt, QStringLiteral("memory-count-line")});
    EXPECT_EQ(test::findItem(window->contentItem(), "memory-count-line")->property("text").toString(),
              QStringLiteral("1 memory stored"));
    shoot(QStringLiteral("browser-filled"), {QStringLiteral("browser"), QStringLiteral("memory-card-") + stored->id()});
    shoot(QStringLiteral("map-filled"), {QStringLiteral("graph"), QStringLiteral("memory-dot-") + stored->id()});
    shoot(QStringLiteral("knowledge-filled"), {QStringLiteral("knowledgeBases"), QStringLiteral("knowledge-row-") + base->id()});
    // The base's line stops short of its controls.
    QQuickItem *row = test::findItem(window->contentItem(), QStringLiteral("knowledge-row-") + base->id());
    QQuickItem *details = test::findItem(row, QStringLiteral("knowledge-details"));
    QQuickItem *add = test::findItem(row, QStringLiteral("knowledge-add-") + base->id());
    ASSERT_TRUE(details && add);
    EXPECT_LE(details->mapToScene({details->width(), 0}).x(), add->mapToScene({0, 0}).x());

    // The add-memory sheet over the browser.
    main->openMemoryDestination(QStringLiteral("browser"));
    auto *browser = qobject_cast<memoryscreens::MemoryBrowserViewModel *>(main->memoryScreen());
    ASSERT_TRUE(browser);
    browser->openAddMemory();
    shoot(QStringLiteral("add-memory"), {QStringLiteral("browser"), QStringLiteral("add-memory-sheet"), false});
}

// The memory settings the main window shows for its memory section: counts by embedder, the
// settings written through at once, custom providers as the store has them, the move to
// another embedder with its failures, and a search of at most five.
TEST_F(AppRootTest, TheMemorySettingsWriteThroughCountAndMigrate) {
    test::ScriptedServer server;  // OpenAI's model list, asked when OpenAI is chosen
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"object":"list","data":[{"id":"text-embedding-3-large"}]})",
                                 {{"Content-Type", "application/json"}});
    });
    useOpenAIAt(server);
    start();
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::memory);
    auto *settings = qobject_cast<memoryscreens::MemorySettingsViewModel *>(window->memorySettingsScreen());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->countLine(), QStringLiteral("0 memories stored"));
    EXPECT_TRUE(settings->providerRows().isEmpty());
    EXPECT_EQ(settings->entriesToMigrate(), 0);
    // A default installation.
    EXPECT_EQ(settings->selectedProviderIndex(), 0);
    EXPECT_FALSE(settings->showsModelRow());
    EXPECT_TRUE(settings->autoStore());
    EXPECT_TRUE(settings->smartExtraction());
    EXPECT_EQ(settings->sensitivityText(), QStringLiteral("45%"));
    EXPECT_TRUE(settings->explanationLines().front().contains(QStringLiteral("on-device")));
    EXPECT_FALSE(settings->explanationLines().join(u' ').contains(QStringLiteral("Apple")));

    // Saved elsewhere, shown here: one row per embedder, ordered by its tag.
    for (const char *tag : {"local", "openai", "contextual", "local"}) {
        auto e = store::MemoryEntry::make();
        e->setId(text::makeUUIDString());
        e->setContent(QStringLiteral("note %1").arg(QString::fromLatin1(tag)));
        e->setEmbedding(std::vector<float>{1, 0});
        e->setEmbeddingProvider(QString::fromLatin1(tag));
        root->context().insert(e);
    }
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_TRUE(test::runUntil([&] { return settings->memoryCount() == 4; }));
    EXPECT_EQ(settings->countLine(), QStringLiteral("4 memories stored"));
    QStringList rows;
    for (const auto &r : settings->providerRows())
        rows << r.toMap().value(QStringLiteral("label")).toString() + u'/' + r.toMap().value(QStringLiteral("count")).toString();
    // One entry reads in the singular.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Contextual/1 entry"), QStringLiteral("On-Device/2 entries"),
                                 QStringLiteral("OpenAI/1 entry")}));
    EXPECT_EQ(settings->entriesToMigrate(), 2);

    // Every change goes to its service at once.
    settings->setAutoStore(false);
    EXPECT_FALSE(root->memory().memory->autoStoreEnabled());
    EXPECT_FALSE(settings->explanationLines().join(u' ').contains(QStringLiteral("deduplication")));
    settings->setSmartExtraction(false);
    EXPECT_FALSE(root->memory().extraction->smartExtractionEnabled());
    for (const auto &[moved, reads] : std::vector<std::pair<double, float>>{{0.93, 0.8f}, {0.12, 0.2f}, {0.47, 0.45f}, {0.6, 0.6f}}) {
        settings->setSimilarityThreshold(moved);
        EXPECT_FLOAT_EQ(root->memory().memory->similarityThreshold(), reads) << moved;
    }
    settings->chooseProvider(2);  // OpenAI
    EXPECT_EQ(root->embedding()->selectedProvider(), embedding::EmbeddingProvider::openai);
    EXPECT_TRUE(settings->showsModelRow());
    EXPECT_EQ(settings->model(), QStringLiteral("text-embedding-3-small"));
    ASSERT_TRUE(test::runUntil([&] { return !settings->isFetchingModels(); }));
    EXPECT_EQ(settings->modelOptions(),
              (QStringList{QStringLiteral("text-embedding-3-small"), QStringLiteral("text-embedding-3-large")}));
    EXPECT_FALSE(settings->cloudExplanation().isEmpty());
    EXPECT_EQ(settings->entriesToMigrate(), 3);

    // Without consent the move is refused before anything is read: every entry failed, not
    // "0 migrated"; with consent but no key, each one fails and the first error is shown.
    settings->migrate();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isMigrating(); }));
    EXPECT_TRUE(settings->migrationFailed());
    EXPECT_TRUE(settings->migrationStatus().startsWith(QStringLiteral("0 memories migrated, 3 failed: "))) << settings->migrationStatus().toStdString();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    settings->migrate();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isMigrating(); }));
    EXPECT_TRUE(settings->migrationStatus().contains(QStringLiteral("API key"))) << settings->migrationStatus().toStdString();

    // Custom: the enabled providers of the store, live; choosing one sets its address and
    // clears the model; None clears them.
    settings->chooseProvider(3);
    EXPECT_EQ(settings->customProviderOptions(), QVariantList{QStringLiteral("None")});
    EXPECT_TRUE(settings->showsNoCustomProvidersHint());
    EXPECT_FALSE(settings->showsModelRow());
    auto off = store::CustomProvider::make(QStringLiteral("p-off"), QStringLiteral("Off box"), QStringLiteral("http://127.0.0.1:9/v1"),
                                           false, store::currentDate());
    auto box = store::CustomProvider::make(QStringLiteral("p-box"), QStringLiteral("Box"), QStringLiteral("http://127.0.0.1:8/v1"),
                                           true, store::currentDate());
    root->context().insert(off);
    root->context().insert(box);
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_TRUE(test::runUntil([&] { return settings->customProviderOptions().size() == 2; }));
    EXPECT_EQ(settings->customProviderOptions(), (QVariantList{QStringLiteral("None"), QStringLiteral("Box")}));
    EXPECT_FALSE(settings->showsNoCustomProvidersHint());
    settings->chooseCustomProvider(1);
    EXPECT_EQ(root->embedding()->selectedCustomProviderId(), QStringLiteral("p-box"));
    EXPECT_EQ(root->embedding()->selectedCustomBaseURL(), QStringLiteral("http://127.0.0.1:8/v1"));
    settings->setModel(QStringLiteral("nomic"));
    EXPECT_EQ(root->embedding()->selectedCustomModel(), QStringLiteral("nomic"));
    EXPECT_EQ(settings->explanationLines().front(),
              QStringLiteral("Using Box (nomic) — an OpenAI-compatible provider you configured in Settings → Providers, e.g. Ollama."));
    settings->chooseCustomProvider(0);
    EXPECT_EQ(root->embedding()->selectedCustomProviderId(), std::nullopt);
    EXPECT_EQ(root->embedding()->selectedCustomBaseURL(), QString());
    EXPECT_EQ(root->embedding()->selectedCustomModel(), QString());
    EXPECT_FALSE(settings->showsModelRow());

    // Back on the device, the move succeeds; a search gives at most five.
    settings->chooseProvider(0);
    settings->migrate();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isMigrating(); }));
    EXPECT_FALSE(settings->migrationFailed());
    EXPECT_EQ(settings->migrationStatus(), QStringLiteral("2 memories migrated"));
    ASSERT_TRUE(test::runUntil([&] { return settings->entriesToMigrate() == 0; }));
    for (int i = 0; i < 7; ++i) {
        chat::MemoryStoreRequest r;
        r.text = QStringLiteral("the otter boat number %1 is moored at the pier").arg(i);
        r.category = QStringLiteral("fact");
        ASSERT_TRUE(test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {})));
    }
    settings->setSimilarityThreshold(0.2);
    settings->setSearchQuery(QStringLiteral("the otter boat moored at the pier"));
    settings->performSearch();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isSearching(); }));
    EXPECT_EQ(settings->results()->count(), 5);
}

// The memory settings' backup: an export only the user can read, an import that says how many
// and what stopped it, a file too large refused unread, a clear the file refused said, and the
// digest on request.
TEST_F(AppRootTest, TheMemorySettingsExportImportClearAndTheDigest) {
    start();
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::memory);
    auto *settings = qobject_cast<memoryscreens::MemorySettingsViewModel *>(window->memorySettingsScreen());
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->canClearOrExport());
    EXPECT_TRUE(settings->memoriesFileFilters().front().contains(QStringLiteral("*.json")));
    for (const char *text : {"The boat is called Otter", "Tea in the morning, never coffee", "The spare key is under the pot"}) {
        chat::MemoryStoreRequest r;
        r.text = QString::fromLatin1(text);
        r.category = QStringLiteral("fact");
        r.tags = {QStringLiteral("home")};
        ASSERT_TRUE(test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {})));
    }
    ASSERT_TRUE(test::runUntil([&] { return settings->canClearOrExport(); }));
    EXPECT_EQ(settings->clearConfirmation(), QStringLiteral("This will permanently delete all 3 stored memories. This cannot be undone."));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Pellix_Memories.json"));
    settings->exportTo(QUrl::fromLocalFile(file));
    EXPECT_EQ(settings->alertTitle(), QString());
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                               QFileDevice::WriteOther),
              QFileDevice::Permissions{}) << "private to the user";
    QFile exported(file);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(nlohmann::json::parse(exported.readAll().toStdString()).size(), 3u);
    settings->exportTo(QUrl::fromLocalFile(file + QStringLiteral("/inside-a-file.json")));
    EXPECT_EQ(settings->alertTitle(), QStringLiteral("Export Failed"));
    settings->dismissAlert();

    // A clear the file refused is said; the next one goes through.
    {
        auto refusal = root->context().container()->addWriteHook(std::make_shared<test::RefusingMemoryWrites>());
        settings->clearAll();
        ASSERT_TRUE(test::runUntil([&] { return !settings->alertTitle().isEmpty(); }));
        EXPECT_EQ(settings->alertTitle(), QStringLiteral("Couldn't Clear Memory"));
        settings->dismissAlert();
    }
    settings->clearAll();
    ASSERT_TRUE(test::runUntil([&] { return settings->memoryCount() == 0; }));
    EXPECT_EQ(settings->alertTitle(), QString());

    // Imported back, then again: the second adds nothing.
    const auto importAndWait = [&](const QString &path) {
        settings->importFrom(QUrl::fromLocalFile(path));
        EXPECT_TRUE(test::runUntil([&] { return !settings->alertTitle().isEmpty(); }));
        const QString message = settings->alertMessage();
        settings->dismissAlert();
        return message;
    };
    EXPECT_EQ(importAndWait(file), QStringLiteral("3 memories imported successfully."));
    EXPECT_EQ(importAndWait(file), QStringLiteral("0 memories imported successfully."));
    // An embedder that fails stops it, and the message says why: OpenAI allowed for this
    // background work, but no key.
    root->embedding()->setSelectedProvider(embedding::EmbeddingProvider::openai);
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    const QString refused = importAndWait(file);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("0 memories imported successfully. The import stopped: "))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("OpenAI"))) << refused.toStdString();

    // Too large: refused before a byte is read.
    QFile big(dir.filePath(QStringLiteral("big.json")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(memoryscreens::MemorySettingsViewModel::maxImportBytes + 1));
    big.close();
    settings->importFrom(QUrl::fromLocalFile(big.fileName()));
    EXPECT_EQ(settings->alertTitle(), QStringLiteral("Import Failed"));
    settings->dismissAlert();

    // The digest on request: with no local model and cloud background tasks off it says why,
    // naming only what this computer has.
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), false);
    settings->generateDigest();
    EXPECT_TRUE(settings->isGeneratingDigest());
    ASSERT_TRUE(test::runUntil([&] { return !settings->isGeneratingDigest(); }));
    EXPECT_EQ(settings->digestText(),
              QStringLiteral("No on-device model is available for background tasks. Download a local model in Settings "
                             "\u2192 Local Models, or (if you accept the data sharing) switch on \"Use cloud models for "
                             "background tasks\" in Settings \u2192 Privacy & Data."));
}

// "Generate digest now" on the downloaded tiny model: the root picks it for background work and
// the digest comes back through the in-process local client and is stored as a summary.
TEST_F(AppRootTest, TheDigestIsGeneratedNowOnTheDownloadedModel) {
    QString why;
    const QString server = test::LlamaServerPeer::findServer(&why);
    ASSERT_FALSE(server.isEmpty()) << why.toStdString();
    const QString tiny = test::LlamaServerPeer::ensureTinyModel(server, &why);
    ASSERT_FALSE(tiny.isEmpty()) << why.toStdString();
    start();
    const auto imported = test::await(root->localModels()->importLocalFile(tiny));
    ASSERT_TRUE(imported.has_value());
    root->localModels()->catalog()->setContextSize(2048, imported->id);
    for (const char *text : {"The boat is called Otter", "Tea in the morning, never coffee", "The spare key is under the pot"}) {
        chat::MemoryStoreRequest r;
        r.text = QString::fromLatin1(text);
        r.category = QStringLiteral("fact");
        ASSERT_TRUE(test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {})));
    }
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::memory);
    auto *settings = qobject_cast<memoryscreens::MemorySettingsViewModel *>(window->memorySettingsScreen());
    ASSERT_TRUE(settings);
    settings->generateDigest();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isGeneratingDigest(); }, test::localRunLimit));
    const QString shown = settings->digestText();
    EXPECT_FALSE(shown.contains(QStringLiteral("No on-device model"))) << shown.toStdString();
    auto summaries = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>(
        store::Predicate::equal(QStringLiteral("category"), QStringLiteral("summary"))));
    ASSERT_TRUE(summaries.has_value());
    ASSERT_EQ(summaries->size(), 1u) << shown.toStdString();
    EXPECT_EQ(summaries->front()->content(), shown) << "the screen shows the stored digest";
}

// The embedding models of the chosen custom provider come from its own list; a provider the
// user turned off is asked nothing, and a list for a provider left meanwhile is dropped.
TEST_F(AppRootTest, TheMemorySettingsListTheModelsOfAProviderThatIsOn) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"object":"list","data":[{"id":"embed-a"},{"id":"embed-b"}]})",
                                 {{"Content-Type", "application/json"}});
    });
    start();
    auto box = store::CustomProvider::make(QStringLiteral("p-box"), QStringLiteral("Box"), server.url(QStringLiteral("/v1")),
                                           true, store::currentDate());
    root->context().insert(box);
    ASSERT_TRUE(root->context().save().has_value());
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::memory);
    auto *settings = qobject_cast<memoryscreens::MemorySettingsViewModel *>(root->mainWindow()->memorySettingsScreen());
    ASSERT_TRUE(settings);
    settings->chooseProvider(3);
    EXPECT_FALSE(settings->isFetchingModels()) << "no provider chosen yet";
    settings->chooseCustomProvider(1);
    EXPECT_TRUE(settings->isFetchingModels());
    ASSERT_TRUE(test::runUntil([&] { return !settings->isFetchingModels(); }));
    EXPECT_EQ(settings->modelOptions(), (QStringList{QStringLiteral("embed-a"), QStringLiteral("embed-b")}));
    settings->setModel(QStringLiteral("embed-custom"));
    EXPECT_EQ(settings->modelOptions().front(), QStringLiteral("embed-custom")) << "the current model stays first";
    const size_t asked = server.requests().size();
    EXPECT_GE(asked, 1u);

    // Turned off: nothing is sent to it.
    box->setIsEnabled(false);
    ASSERT_TRUE(root->context().save().has_value());
    test::spinFor(std::chrono::milliseconds(50));
    settings->fetchModels();
    EXPECT_FALSE(settings->isFetchingModels());
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(server.requests().size(), asked);

    // A list that comes back after the choice changed is dropped.
    box->setIsEnabled(true);
    ASSERT_TRUE(root->context().save().has_value());
    test::spinFor(std::chrono::milliseconds(50));
    settings->fetchModels();
    settings->chooseProvider(0);
    ASSERT_TRUE(test::runUntil([&] { return !settings->isFetchingModels(); }));
    EXPECT_TRUE(settings->modelOptions().isEmpty());
}

// The knowledge bases the memory section leads to: a base made with its embedder, documents
// added to it (one without text skipped), a provider that may not be used refused, and a
// delete asked first.
TEST_F(AppRootTest, KnowledgeBasesAreMadeFilledRefusedAndDeleted) {
    start();
    auto *screen = knowledgeBasesScreen();
    ASSERT_TRUE(screen);
    QAbstractItemModelTester tester(screen->bases(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(screen->bases()->count(), 0);
    EXPECT_TRUE(screen->documentFilters().front().contains(QStringLiteral("*.pdf")));
    EXPECT_TRUE(screen->documentFilters().front().contains(QStringLiteral("*.md")));

    screen->setNewName(QStringLiteral("   "));
    EXPECT_FALSE(screen->canCreate());
    screen->setNewProvider(2);
    screen->cancelNew();
    EXPECT_EQ(screen->newName(), QString());
    EXPECT_EQ(screen->newProvider(), 2) << "the provider stays for the next sheet";
    EXPECT_FALSE(screen->cloudExplanation().isEmpty());
    screen->setNewProvider(0);
    screen->setNewName(QStringLiteral("  Docs  "));
    screen->create();
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 1; }));
    const QString docs = screen->bases()->bases().front().id;
    EXPECT_EQ(screen->bases()->bases().front().name, QStringLiteral("Docs"));
    EXPECT_EQ(screen->bases()->index(0).data(memoryscreens::KnowledgeBaseListModel::DetailsRole).toString(),
              QStringLiteral("0 documents · 0 chunks · On-Device (Word Hashing)"));

    // Two readable files and one without text.
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QString &text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return QUrl::fromLocalFile(f.fileName());
    };
    QString longText, shortText;
    for (int i = 0; i < 90; ++i) longText += QStringLiteral("Otters hold hands while they sleep, sentence %1. ").arg(i);
    for (int i = 0; i < 40; ++i) shortText += QStringLiteral("The lighthouse keeper logs the tide, entry %1. ").arg(i);
    const int longChunks = int(knowledge::KnowledgeBaseService::chunk(longText, 900, 120).size());
    const int shortChunks = int(knowledge::KnowledgeBaseService::chunk(shortText, 900, 120).size());
    screen->importFiles({write(QStringLiteral("otters.txt"), longText), write(QStringLiteral("tides.md"), shortText),
                         write(QStringLiteral("empty.txt"), QString())},
                        docs);
    ASSERT_TRUE(test::runUntil([&] { return screen->importStatus().startsWith(QStringLiteral("Added")); }));
    EXPECT_EQ(screen->importStatus(), QStringLiteral("Added 2 documents · %1 chunks · Skipped (no readable text): empty.txt")
                                          .arg(longChunks + shortChunks));
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->bases().front().documentCount == 2; }));
    EXPECT_EQ(screen->bases()->bases().front().chunkCount, longChunks + shortChunks);

    // A base on OpenAI before cloud use is allowed stores nothing and says why.
    screen->setNewProvider(2);
    screen->setNewName(QStringLiteral("Cloud"));
    screen->create();
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 2; }));
    const QString cloud = screen->bases()->bases().front().id;
    screen->importFiles({write(QStringLiteral("more.txt"), shortText)}, cloud);
    ASSERT_TRUE(test::runUntil([&] { return screen->importStatus().startsWith(QStringLiteral("Added 0")); }));
    EXPECT_TRUE(screen->importStatus().startsWith(QStringLiteral("Added 0 documents · 0 chunks · "))) << screen->importStatus().toStdString();
    EXPECT_TRUE(screen->importStatus().contains(QStringLiteral("OpenAI"))) << screen->importStatus().toStdString();

    // Delete: asked first; cancelling keeps it.
    screen->askToDelete(docs);
    EXPECT_TRUE(screen->confirmingDelete());
    screen->cancelDelete();
    EXPECT_FALSE(screen->confirmingDelete());
    EXPECT_EQ(screen->bases()->count(), 2);
    screen->askToDelete(docs);
    screen->deletePending();
    EXPECT_FALSE(screen->confirmingDelete());
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 1; }));
    EXPECT_EQ(screen->bases()->bases().front().id, cloud);
}

// Picked documents are read on the pool, never the window's thread, and a hostile page (nested
// past the bound, closed by stray end tags) is skipped with the readable file beside it kept.
TEST_F(AppRootTest, KnowledgeImportsReadPickedFilesOnThePoolAndSkipHostileOnes) {
    start();
    auto *screen = knowledgeBasesScreen();
    ASSERT_TRUE(screen);
    screen->setNewProvider(0);
    screen->setNewName(QStringLiteral("Pages"));
    screen->create();
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 1; }));
    const QString pages = screen->bases()->bases().front().id;

    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QUrl::fromLocalFile(f.fileName());
    };
    QByteArray deep;
    for (int i = 0; i < 20000; ++i) deep += "<div>word ";
    for (int i = 0; i < 20000; ++i) deep += "</span>";
    screen->importFiles({write(QStringLiteral("deep.html"), deep),
                         write(QStringLiteral("tides.html"), "<p>The lighthouse keeper logs the tide.</p>")},
                        pages);
    ASSERT_TRUE(test::runUntil([&] { return screen->importStatus().startsWith(QStringLiteral("Added")); }, std::chrono::seconds(30)));
    EXPECT_EQ(screen->importStatus(), QStringLiteral("Added 1 document · 1 chunks · Skipped (no readable text): deep.html"));

    // The same screen over a reader that notes its thread.
    std::atomic<int> onPool = 0, onWindow = 0;
    knowledge::KnowledgeBaseService::Dependencies d;
    d.embedding = root->embedding();
    d.extractor = [&](const QString &path, std::stop_token) {
        (QThread::currentThread() == qApp->thread() ? onWindow : onPool) += 1;
        return documenttext::DocumentTextExtractor::extract(path);
    };
    auto knowledge = std::make_shared<knowledge::KnowledgeBaseService>(std::move(d));
    memoryscreens::KnowledgeBasesViewModel other({knowledge, root->embedding(), &root->context(), nullptr});
    other.importFiles({write(QStringLiteral("more.html"), "<p>More about tides.</p>")}, pages);
    ASSERT_TRUE(test::runUntil([&] { return other.importStatus().startsWith(QStringLiteral("Added")); }, std::chrono::seconds(30)));
    EXPECT_EQ(onPool, 1);
    EXPECT_EQ(onWindow, 0) << "a picked file was read on the window's thread";
}

// A watched folder's base shows on the knowledge bases screen as the folder's: marked watched,
// neither deleted nor filled from there, while the user's own base beside it still is.
TEST_F(AppRootTest, AWatchedFoldersBaseIsMarkedAndKeptFromTheKnowledgeScreen) {
    QTemporaryDir docs;
    {
        QFile f(docs.filePath(QStringLiteral("handbook.md")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Holidays are 25 days a year.");
    }
    start();
    root->mainWindowShown();  // the folders start with the launch work
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    auto *screen = knowledgeBasesScreen();
    ASSERT_TRUE(screen);
    screen->setNewName(QStringLiteral("Mine"));
    screen->create();
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 1; }));
    const QString mine = screen->bases()->bases().front().id;

    const auto folder = root->knowledgeIndex()->addFolder(docs.path(), embedding::EmbeddingProvider::local);
    ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();
    test::await(root->knowledgeIndex()->waitUntilIdle());
    const auto row = [&](const QString &id) {
        for (int i = 0; i < screen->bases()->rowCount(); ++i)
            if (screen->bases()->index(i).data(memoryscreens::KnowledgeBaseListModel::BaseIdRole).toString() == id)
                return screen->bases()->index(i);
        return QModelIndex();
    };
    ASSERT_TRUE(test::runUntil([&] { return row(folder->knowledgeBaseId).isValid(); }));
    EXPECT_TRUE(row(folder->knowledgeBaseId).data(memoryscreens::KnowledgeBaseListModel::IsWatchedRole).toBool());
    EXPECT_FALSE(row(mine).data(memoryscreens::KnowledgeBaseListModel::IsWatchedRole).toBool());

    screen->askToDelete(folder->knowledgeBaseId);
    EXPECT_FALSE(screen->confirmingDelete());
    screen->deletePending();
    QTemporaryFile extra;  // outside the folder: its watcher must not see it
    ASSERT_TRUE(extra.open());
    extra.write("The lighthouse keeper logs the tide.");
    extra.close();
    screen->importFiles({QUrl::fromLocalFile(extra.fileName())}, folder->knowledgeBaseId);
    EXPECT_EQ(screen->importStatus(), QString());
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(screen->importStatus(), QString()) << "nothing was imported";
    ASSERT_TRUE(row(folder->knowledgeBaseId).isValid()) << "the folder's base stays";
    EXPECT_EQ(root->knowledgeIndex()->folderForKnowledgeBase(folder->knowledgeBaseId)->id, folder->id);

    // Forgetting the folder gives the screen a base of the user's own or none.
    root->knowledgeIndex()->forget(folder->id);
    test::await(root->knowledgeIndex()->waitUntilIdle());
    ASSERT_TRUE(test::runUntil([&] {
        const auto r = row(folder->knowledgeBaseId);
        return !r.isValid() || !r.data(memoryscreens::KnowledgeBaseListModel::IsWatchedRole).toBool();
    }));
    screen->askToDelete(mine);
    EXPECT_TRUE(screen->confirmingDelete());
    screen->cancelDelete();
}

// Remember This on the chat screen the root builds saves into the root's memory.
TEST_F(AppRootTest, RememberThisOnTheRootsChatScreenSavesAPinnedMemory) {
    start();
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    auto answer = [&](const QString &text) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, text,
                                          store::fromQDateTime(QDateTime::currentDateTimeUtc()), QStringLiteral("openai"),
                                          QStringLiteral("gpt-4o"), std::nullopt, std::nullopt, 0, 0);
        m->setThread(thread);
        root->context().insert(m);
        EXPECT_TRUE(root->context().save().has_value());
        return m->id();
    };
    const QString first = answer(QStringLiteral("Your spare key is under the blue flowerpot."));
    const QString second = answer(QStringLiteral("The violin lesson moved to Thursday at five."));
    root->mainWindow()->selectThread(thread->id());
    auto *screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
    ASSERT_TRUE(screen);
    auto *rows = screen->rowActions();
    auto memories = [&] { return root->context().fetchCount(store::MemoryEntry::description(), {}).value_or(-1); };
    auto remember = [&](const QString &id) {
        rows->trigger(QStringLiteral("remember"), id);
        ASSERT_TRUE(rows->rememberTask());
        ASSERT_TRUE(test::runUntil([&] { return rows->rememberTask()->isDone(); }));
    };

    remember(first);
    ASSERT_EQ(memories(), 1);
    auto saved = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>());
    ASSERT_TRUE(saved && saved->size() == 1);
    EXPECT_TRUE(saved->front()->isPinned());
    EXPECT_TRUE(saved->front()->isUserCreated());
    EXPECT_EQ(saved->front()->category(), QStringLiteral("user"));
    EXPECT_EQ(saved->front()->sourceThreadId(), thread->id());
    remember(first);  // the same answer again is a near-duplicate
    EXPECT_EQ(memories(), 1);

    thread->setUseMemory(false);
    rows->trigger(QStringLiteral("remember"), second);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(rows->rememberBlockedMessageId(), second);
    EXPECT_EQ(memories(), 1);
    rows->rememberMessage(second, true);  // Allow once
    ASSERT_TRUE(test::runUntil([&] { return rows->rememberTask()->isDone(); }));
    EXPECT_EQ(memories(), 2);
    EXPECT_EQ(thread->useMemory(), std::optional<bool>(false));
}

// Embeddings reach the app: on the device with no model installed, and the cloud only as the
// consent and the background switch allow.
TEST_F(AppRootTest, TheEmbeddingServiceEmbedsOnDeviceAndKeepsBackgroundWorkOnIt) {
    start();
    ASSERT_TRUE(root->embedding());
    embedding::EmbeddingService &service = *root->embedding();
    const auto vector = test::await(service.embed(QStringLiteral("A note to remember"), embedding::EmbeddingProvider::contextual));
    EXPECT_EQ(vector.provider, embedding::EmbeddingProvider::local);
    EXPECT_EQ(vector.vector.size(), 512u);
    EXPECT_FALSE(service.availableProviders().contains(embedding::EmbeddingProvider::contextual));

    const auto refusal = [&](std::optional<embedding::Origin> origin) -> QString {
        try {
            (void)test::await(service.embed(QStringLiteral("text"), embedding::EmbeddingProvider::openai, origin));
        } catch (const embedding::EmbeddingError &e) {
            return e.errorDescription();
        }
        return {};
    };
    EXPECT_TRUE(refusal(embedding::Origin::interactive).contains(QStringLiteral("Allow cloud AI first")));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    EXPECT_TRUE(refusal(std::nullopt).startsWith(QStringLiteral("This runs in the background")));
    // Allowed now: it stops at the missing key, before any request.
    EXPECT_EQ(refusal(embedding::Origin::interactive),
              QStringLiteral("API key for OpenAI is required for embedding generation."));
}

// A knowledge base "KB1" holding handbook.txt, imported through the root's service.
void importHandbook(app::AppRoot &root) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("handbook.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Holidays are 25 days a year.\n");
    file.close();
    auto base = store::KnowledgeBase::make(QStringLiteral("KB1"), QStringLiteral("Handbook"), store::currentDate(),
                                           QStringLiteral("local"), 0, 0);
    root.context().insert(base);
    ASSERT_TRUE(root.context().save().has_value());
    const auto text = root.knowledge()->extractText(file.fileName());
    ASSERT_TRUE(text.has_value());
    const auto imported = test::await(root.knowledge()->importTextChecked(
        *text, QStringLiteral("handbook.txt"), QStringLiteral("KB1"), &root.context(), embedding::Origin::interactive));
    EXPECT_EQ(imported.added, 1);
    EXPECT_EQ(base->documentCount(), 1);
}

// A document imported into a knowledge base and attached to a chat reaches the model: the
// reply request carries its excerpt in the prompt, and the chat keeps the citation.
TEST_F(AppRootTest, AnAttachedKnowledgeBaseGroundsTheReply) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(500, "{}"); });
    useOpenAIAt(server);
    readyToSend();
    ASSERT_TRUE(root->knowledge());
    knowledge::KnowledgeBaseService &kb = *root->knowledge();
    importHandbook(*root);

    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    kb.setSelectedKnowledgeBase(QStringLiteral("KB1"), thread->id());
    EXPECT_EQ(defaults->value(QStringLiteral("kb.thread.") + thread->id()).toString(), QStringLiteral("KB1"));
    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("How many holidays do I get?"));
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return !server.requests().empty(); }));
    test::runUntil([&] { return !chat->isGenerating(); });
    const QByteArray body = server.requests().front().body;
    EXPECT_TRUE(body.contains("- (handbook.txt) Holidays are 25 days a year.")) << body.toStdString();
    ASSERT_EQ(chat->lastKnowledgeSources().size(), 1);
    EXPECT_EQ(chat->lastKnowledgeSources().front().sourceName, QStringLiteral("handbook.txt"));
    EXPECT_GE(chat->lastKnowledgeSources().front().score, 0.2f);

    // Other formats are read by the document reader: markup gone, references decoded.
    QTemporaryDir pages;
    QFile page(pages.filePath(QStringLiteral("hours.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body><p>Caf&#233; opens at <b>nine</b>.</p><script>hidden()</script></body></html>");
    page.close();
    const auto read = kb.extractText(page.fileName());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->contains(QStringLiteral("Caf\u00e9 opens at"))) << read->toStdString();
    EXPECT_TRUE(read->contains(QStringLiteral("nine"))) << read->toStdString();
    EXPECT_FALSE(read->contains(QStringLiteral("hidden"))) << read->toStdString();

    // Deleting the base detaches it from the chat.
    kb.deleteKnowledgeBase(QStringLiteral("KB1"), root->context());
    EXPECT_FALSE(defaults->contains(QStringLiteral("kb.thread.") + thread->id()));
}

// A watched folder through the running application: added once the launch work has bound the
// store, indexed beside the store file, found by search with its file, rescanned at the next launch.
TEST_F(AppRootTest, AWatchedFolderIsIndexedAndRescannedAtLaunch) {
    QTemporaryDir docs;
    const QString notes = docs.filePath(QStringLiteral("Notes"));
    ASSERT_TRUE(QDir().mkpath(notes));
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile f(QDir(notes).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(QStringLiteral("handbook.md"), "Holidays are 25 days a year.");
    start();
    knowledge::KnowledgeIndexCoordinator *index = root->knowledgeIndex();
    ASSERT_TRUE(index);
    root->mainWindowShown();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    const auto folder = index->addFolder(notes, embedding::EmbeddingProvider::local);
    ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();
    test::await(index->waitUntilIdle());
    EXPECT_EQ(index->lastReports().value(folder->id).added, 1);
    const QString file = QFileInfo(root->context().container()->path()).dir().filePath(
        QStringLiteral("knowledge-index/") + folder->id + QStringLiteral(".json"));
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // The knowledge screen's section shows it.
    ASSERT_TRUE(root->watchedFolders());
    ASSERT_EQ(root->watchedFolders()->rows().size(), 1);
    EXPECT_TRUE(root->watchedFolders()->rows().front().toMap().value("status").toString().startsWith("1 file"));

    const auto results = test::await(root->knowledge()->search(QStringLiteral("holidays"), folder->knowledgeBaseId,
                                                               QStringLiteral("local"), 3, &root->context(), {}));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front().folderId, folder->id);
    EXPECT_EQ(results.front().fileURL, QUrl::fromLocalFile(QDir(notes).filePath(QStringLiteral("handbook.md"))));
    // The chat's source chip finds the cited file beneath the folder's root, and nowhere else.
    ASSERT_TRUE(root->knowledgeSourceFiles());
    chat::KnowledgeCitation citation{QStringLiteral("handbook.md"), QUrl::fromLocalFile(docs.filePath("elsewhere.md")), folder->id};
    const auto found = root->knowledgeSourceFiles()->resolve(citation);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, QDir(notes).filePath(QStringLiteral("handbook.md")));
    citation.sourceName = QStringLiteral("../Notes/handbook.md");
    EXPECT_FALSE(root->knowledgeSourceFiles()->resolve(citation).has_value());

    // The next launch rescans: a file written meanwhile is indexed.
    root.reset();
    write(QStringLiteral("benefits.md"), "Lunch is on the house.");
    start();
    root->mainWindowShown();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    test::await(root->knowledgeIndex()->waitUntilIdle());
    EXPECT_EQ(root->knowledgeIndex()->folder(folder->id)->files.keys(),
              (QStringList{QStringLiteral("benefits.md"), QStringLiteral("handbook.md")}));
}

// Quick ask grounded in a knowledge base: the excerpt goes with the instructions and the
// answer comes back with its source.
TEST_F(AppRootTest, QuickAskAnswersFromAKnowledgeBaseWithItsCitations) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"id":"c1","object":"chat.completion","model":"gpt-4o","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"You get 25 days."},"finish_reason":"stop"}],)"
                                      R"("usage":{"prompt_tokens":5,"completion_tokens":4,"total_tokens":9}})",
                                 {{"Content-Type", "application/json"}});
    });
    useOpenAIAt(server);
    readyToSend();
    importHandbook(*root);
    auto quick = root->quickChat();
    quick->setGroundingKBId(QStringLiteral("KB1"));
    quick->setDraft(QStringLiteral("How many holidays do I get?"));
    quick->send();
    ASSERT_TRUE(test::runUntil([&] { return !quick->isSending(); }));
    EXPECT_TRUE(quick->errorMessage().isEmpty()) << quick->errorMessage().toStdString();
    ASSERT_FALSE(server.requests().empty());
    const QByteArray body = server.requests().front().body;
    EXPECT_TRUE(body.contains("- (handbook.txt) Holidays are 25 days a year.")) << body.toStdString();
    ASSERT_EQ(quick->lastCitations().size(), 1);
    EXPECT_EQ(quick->lastCitations().front().sourceName, QStringLiteral("handbook.txt"));
}

}  // namespace

// A base of three notes, each imported through the root's service; none when one was not.
std::shared_ptr<store::KnowledgeBase> importThreeNotes(app::AppRoot &root) {
    auto notes = store::KnowledgeBase::make(text::makeUUIDString(), QStringLiteral("Notes"), store::currentDate(), QStringLiteral("local"), 0, 0);
    root.context().insert(notes);
    if (!root.context().save()) return nullptr;
    const QStringList texts = {QStringLiteral("Otters hold hands while they sleep in the kelp. ").repeated(30),
                               QStringLiteral("The lighthouse keeper logs the tide every evening. ").repeated(30),
                               QStringLiteral("Sourdough wants a warm kitchen and patience. ").repeated(30)};
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (test::await(root.knowledge()->importText(texts[i], QStringLiteral("note-%1.md").arg(i), notes->id(), &root.context())) <= 0)
            return nullptr;
    return notes;
}

// The search's results are what the ranker gives over every chunk of the base as one set.
void expectRankedAsOneSet(app::AppRoot &root, const QString &baseId, const QString &question, int topK,
                          const std::vector<chat::KnowledgeSearchResult> &found) {
    knowledge::KnowledgeRanker::Query ranking;
    ranking.text = question;
    ranking.embedding = test::await(root.embedding()->embed(question, embedding::EmbeddingProvider::local, embedding::Origin::interactive, {})).vector;
    ranking.topK = topK;
    ranking.now = QDateTime::currentDateTimeUtc();
    std::vector<knowledge::KnowledgeRanker::Chunk> copies;
    auto stored = root.context().fetch(
        store::FetchDescriptor<store::KnowledgeChunk>(store::Predicate::equal(QStringLiteral("knowledgeBaseId"), baseId)));
    ASSERT_TRUE(stored.has_value());
    for (const auto &c : *stored) copies.push_back({c->sourceName(), c->content(), c->chunkIndex(), c->embedding(), {}, c->embeddingNorm()});
    const auto whole = knowledge::KnowledgeRanker::rank(ranking, copies);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(found.size(), whole.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].id(), whole[i].id()) << i;
        EXPECT_EQ(found[i].content, whole[i].content) << i;
        EXPECT_EQ(found[i].vectorSimilarity, whole[i].vectorSimilarity) << i;
        EXPECT_EQ(found[i].lexicalScore, whole[i].lexicalScore) << i;
    }
}

// An imported base's index is written beside the store once the import settles, and again once
// a document indexed again settles, with no search asking for it: the first search after a
// restart takes that file as it stands, and ranks as every chunk of the base ranked as one set.
TEST_F(AppRootTest, AnImportedBasesFirstSearchAfterARestartTakesTheFileTheImportLeft) {
    start();
    const auto notes = importThreeNotes(*root);
    ASSERT_NE(notes, nullptr);
    test::await(root->knowledge()->keptSearchFilesKept());
    const QDir folder(knowledge::KeptSearchIndexes::defaultDirectory(store::ModelContainer::defaultStorePath()));
    const auto indexFile = [&]() -> std::optional<QFileInfo> {
        const auto files = folder.entryInfoList({QStringLiteral("*.index")}, QDir::Files);
        if (files.size() != 1) return std::nullopt;
        return files.front();
    };
    const auto written = indexFile();
    ASSERT_TRUE(written.has_value()) << "no file after the import settled in " << folder.path().toStdString();
    const auto inodeOf = [](const QFileInfo &info) {
        struct stat st {};
        return ::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t importedInode = inodeOf(*written);
    // A document indexed again: the file is written anew, holding its new text.
    ASSERT_GT(test::await(root->knowledge()->importText(QStringLiteral("Otters sleep in rafts on the open water. ").repeated(30),
                                                        QStringLiteral("note-1.md"), notes->id(), &root->context())),
              0);
    test::await(root->knowledge()->keptSearchFilesKept());
    const auto rewritten = indexFile();
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_NE(inodeOf(*rewritten), importedInode) << "not written again after the document was indexed again";
    const ino_t inode = inodeOf(*rewritten);

    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    root.reset();
    start();
    const QString question = QStringLiteral("where do otters sleep in rafts");
    const auto found = test::await(root->knowledge()->search(question, notes->id(), QStringLiteral("local"), 6, &root->context(), {}));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().sourceName, QStringLiteral("note-1.md"));
    // Taken as it stood: a file found stale would have been read again and written anew.
    test::await(root->knowledge()->keptSearchFilesKept());
    const auto taken = indexFile();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(inodeOf(*taken), inode);

    expectRankedAsOneSet(*root, notes->id(), question, 6, found);
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

// A knowledge base's search index is kept in a file beside the store: the first search after a
// restart takes that file as it is and ranks as before, and a document indexed again is listed
// beside it, so the start after that still takes the file and reads only those rows again.
TEST_F(AppRootTest, AKnowledgeBasesSearchIndexIsKeptBesideTheStoreAcrossARestart) {
    start();
    const auto notes = importThreeNotes(*root);
    ASSERT_NE(notes, nullptr);
    const auto search = [&](const QString &query) {
        return test::await(root->knowledge()->search(query, notes->id(), QStringLiteral("local"), 6, &root->context(), {}));
    };
    const auto before = search(QStringLiteral("where do otters sleep"));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.front().sourceName, QStringLiteral("note-0.md"));

    const QDir folder(knowledge::KeptSearchIndexes::defaultDirectory(store::ModelContainer::defaultStorePath()));
    const auto indexFile = [&]() -> std::optional<QFileInfo> {
        const auto files = folder.entryInfoList({QStringLiteral("*.index")}, QDir::Files);
        if (files.size() != 1) return std::nullopt;
        return files.front();
    };
    test::await(root->knowledge()->keptSearchFilesKept());
    const auto written = indexFile();
    ASSERT_TRUE(written.has_value()) << folder.path().toStdString();
    EXPECT_TRUE(written->absoluteFilePath().startsWith(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT")).absolutePath()));
    const auto inodeOf = [](const QFileInfo &info) {
        struct stat st {};
        return ::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t inode = inodeOf(*written);
    QFile first(written->absoluteFilePath());
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray firstBytes = first.readAll();
    first.close();

    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    root.reset();
    start();
    const auto after = search(QStringLiteral("where do otters sleep"));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id(), before[i].id()) << i;
        EXPECT_EQ(after[i].similarity, before[i].similarity) << i;
    }
    // Taken as it was: a file found stale would have been read again and written anew beside it,
    // under another inode.
    test::await(root->knowledge()->keptSearchFilesKept());
    const auto taken = indexFile();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(inodeOf(*taken), inode);

    // A document indexed again: its rows are listed beside the file, and the next start reads
    // them over the mapped file; its search writes the file anew with nothing listed.
    const QString list = taken->absoluteFilePath().chopped(QStringLiteral(".index").size()) + QStringLiteral(".changes");
    const qint64 listed = QFileInfo(list).size();
    ASSERT_GT(test::await(root->knowledge()->importText(QStringLiteral("Sea otters sleep floating on their backs. ").repeated(20),
                                                        QStringLiteral("note-0.md"), notes->id(), &root->context())),
              0);
    EXPECT_GT(QFileInfo(list).size(), listed);
    EXPECT_EQ(inodeOf(*indexFile()), inode);
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    root.reset();
    start();
    const auto renewed = search(QStringLiteral("sea otters floating"));
    ASSERT_FALSE(renewed.empty());
    EXPECT_EQ(renewed.front().sourceName, QStringLiteral("note-0.md"));
    EXPECT_TRUE(renewed.front().content.contains(QStringLiteral("floating")));
    test::await(root->knowledge()->keptSearchFilesKept());
    const auto rewritten = indexFile();
    ASSERT_TRUE(rewritten.has_value());
    QFile renewedFile(rewritten->absoluteFilePath());
    ASSERT_TRUE(renewedFile.open(QIODevice::ReadOnly));
    EXPECT_NE(renewedFile.readAll(), firstBytes);
    EXPECT_EQ(QFileInfo(list).size(), listed) << "nothing listed beside the new file";
}

// An import leaves the base's index made current with the rows it saved: a search asked the
// moment the import returns ranks over it, as every chunk of the base ranks as one set, without
// reading every chunk, and the file written once the import settles comes from that index too.
// The base may have no index yet (its chunks written before any import, its file gone), have a
// live one, or have its file from the start before; the document may be new or imported again.
TEST_F(AppRootTest, ASearchRightWhenAnImportEndsRanksOverTheIndexTheImportMade) {
    start();
    const QString baseId = text::makeUUIDString();
    root->context().insert(store::KnowledgeBase::make(baseId, QStringLiteral("Notes"), store::currentDate(), QStringLiteral("local"), 0, 0));
    // Chunks of the base saved without an import: no index of them exists anywhere.
    for (int i = 0; i < 40; ++i) {
        const QString text = QStringLiteral("Entry %1 of the garden diary: the tomatoes and the beans want water at dusk.").arg(i);
        root->context().insert(store::KnowledgeChunk::make(text::makeUUIDString(), baseId, QStringLiteral("diary.md"), text, i,
                                                           *embedding::HashingEmbedder::embed(text), QStringLiteral("local"),
                                                           store::currentDate()));
    }
    ASSERT_TRUE(root->context().save());
    const QString natural = QStringLiteral("where do the otters sleep at night and what do they hold");
    const QString twoWords = QStringLiteral("lighthouse tide");
    const auto restart = [&](bool withoutFiles) {
        test::await(root->knowledge()->keptSearchFilesKept());
        ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        root.reset();
        if (withoutFiles) QDir(knowledge::KeptSearchIndexes::defaultDirectory(store::ModelContainer::defaultStorePath())).removeRecursively();
        start();
    };
    struct Case {
        const char *what;
        enum { none, restarted, restartedWithoutFiles } before;
        QString source, text, question;
    };
    const Case cases[] = {
        {"the first import into a base with no index", Case::none, QStringLiteral("otters.md"),
         QStringLiteral("Otters hold hands while they sleep in the kelp at night. ").repeated(30), natural},
        {"a second document, the index live", Case::none, QStringLiteral("lighthouse.md"),
         QStringLiteral("The lighthouse keeper logs the tide every evening. ").repeated(30), twoWords},
        {"a document imported again, the index live", Case::none, QStringLiteral("otters.md"),
         QStringLiteral("Sea otters sleep floating on their backs and hold hands. ").repeated(25), natural},
        {"after a start, over the file", Case::restarted, QStringLiteral("sourdough.md"),
         QStringLiteral("Sourdough wants a warm kitchen, patience and the tide of the seasons. ").repeated(30), twoWords},
        {"after a start whose files are gone, a document imported again", Case::restartedWithoutFiles,
         QStringLiteral("lighthouse.md"), QStringLiteral("The new lighthouse keeper writes the tide down at dawn. ").repeated(30), twoWords},
        {"after a start whose files are gone, a new document", Case::restartedWithoutFiles, QStringLiteral("night.md"),
         QStringLiteral("At night the otters drift and hold on to one another. ").repeated(30), natural},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before != Case::none) restart(c.before == Case::restartedWithoutFiles);
        ASSERT_GT(test::await(root->knowledge()->importText(c.text, c.source, baseId, &root->context())), 0);
        const qint64 reads = root->knowledge()->keptSearchWholeReads();
        const auto found = test::await(root->knowledge()->search(c.question, baseId, QStringLiteral("local"), 6, &root->context(), {}));
        EXPECT_EQ(root->knowledge()->keptSearchWholeReads(), reads) << "the search right after the import read every chunk";
        expectRankedAsOneSet(*root, baseId, c.question, 6, found);
        test::await(root->knowledge()->keptSearchFilesKept());
        EXPECT_EQ(root->knowledge()->keptSearchWholeReads(), reads) << "the file after the import read every chunk again";
    }

    // A search asked while an import runs waits for the index the import makes, rather than
    // reading every chunk itself.
    restart(true);
    auto importing = root->knowledge()->importText(QStringLiteral("Beans climb the poles by the shed in summer. ").repeated(30),
                                                   QStringLiteral("beans.md"), baseId, &root->context());
    auto searching = root->knowledge()->search(twoWords, baseId, QStringLiteral("local"), 6, &root->context(), {});
    ASSERT_GT(test::await(std::move(importing)), 0);
    EXPECT_FALSE(test::await(std::move(searching)).empty());
    test::await(root->knowledge()->keptSearchFilesKept());
    EXPECT_EQ(root->knowledge()->keptSearchWholeReads(), 1) << "every chunk read more than once";
    const auto after = test::await(root->knowledge()->search(natural, baseId, QStringLiteral("local"), 6, &root->context(), {}));
    expectRankedAsOneSet(*root, baseId, natural, 6, after);
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}
