// The screen's model chip and picker over a real store and view model; model lists come from
// the real fetch service over HTTP from a scripted server.
#include "Pellix_Mac/chatwindow/chatmodelpicker.h"

#include "chat/chatvmsupport.h"
#include "chatviews/localmodeldownloads.h"
#include "network/curltransport.h"
#include "providerdefaults/modeldefaults.h"
#include "providers/llmclientfactory.h"
#include "providers/modelfetchservice.h"
#include "scriptedserver.h"
#include "store/customprovider.h"
#include "support/heldkeychain.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat::test;
using pellix::chatwindow::ChatModelPicker;
using pellix::test::runUntil;

namespace {

// Tests rely on the order as well as the ids: served-a comes first and is what a repaired chat
// falls back to.
const QByteArray servedList = R"({"object":"list","data":[{"id":"served-a"},{"id":"served-b"}]})";

// Builds pickers over the base fixture's thread and context, with on-device models held in memory
// and remote lists served by a scripted HTTP server.
class ChatModelPickerTest : public ChatVMFixture {
protected:
    void SetUp() override {
        ChatVMFixture::SetUp();
        local::LocalModelEntry tiny;
        tiny.id = QStringLiteral("tiny");
        tiny.name = QStringLiteral("Tiny GGUF");
        local::LocalModelEntry other;
        other.id = QStringLiteral("other");
        other.name = QStringLiteral("Other GGUF");
        // "other" stands ahead of "tiny" but is not downloaded, so choosing the first downloaded
        // model has to skip the first entry to reach Tiny GGUF.
        localModels = std::make_unique<chatviews::InMemoryLocalModelDownloads>(std::vector{other, tiny});
        localModels->setState(QStringLiteral("tiny"), local::LocalModelDownloadState::downloaded());
        providers::ProviderEndpoints endpoints;
        // OpenAI's address is pointed at the scripted server, so a fetch for it can be answered,
        // delayed and inspected by a test.
        endpoints.openAI = server.url(QStringLiteral("/openai/v1"));
        // The last argument supplies the names for the on-device list, here one fixed name, which
        // needs no HTTP request.
        fetch = std::make_shared<providers::ModelFetchService>(std::make_shared<network::CurlTransport>(), endpoints,
                                                               [] { return QStringList{QStringLiteral("Tiny GGUF")}; });
    }

    // Stores an enabled custom server whose base URL is a path on the scripted server, so the path
    // in a recorded request tells which entry was asked.
    std::shared_ptr<store::CustomProvider> addServer(const QString &id, const QString &name, const QString &path) {
        auto p = store::CustomProvider::make();
        p->setId(id);
        p->setName(name);
        p->setBaseURL(server.url(path));
        p->setIsEnabled(true);
        context->insert(p);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(context->save().has_value());
        return p;
    }

    // Makes a picker on the fixture's thread with a new view model. Without includedTitle no title
    // callback is set. With includedChanges, renaming that object is the signal that the included
    // title has changed.
    std::unique_ptr<ChatModelPicker> picker(std::function<std::optional<QString>(const std::optional<QString> &)>
                                                includedTitle = {},
                                            QObject *includedChanges = nullptr) {
        chatwindow::ChatScreenServices s;
        s.modelFetch = fetch;
        // A raw pointer: the fixture owns the downloads and must outlive the picker made here.
        s.localModels = localModels.get();
        s.includedPickerTitle = std::move(includedTitle);
        if (includedChanges)
            s.observeIncludedPicker = [includedChanges](QObject *receiver, std::function<void()> changed) {
                // Passing the receiver as context ends the connection when it is destroyed, so a
                // later rename cannot call into a picker that is gone.
                return QObject::connect(includedChanges, &QObject::objectNameChanged, receiver, std::move(changed));
            };
        return std::make_unique<ChatModelPicker>(thread, *context, makeModel(), s);
    }

    // Starts a fetch and waits for its list.
    void load(ChatModelPicker &p) {
        // The wait works because loadAvailableModels() raises the fetching flag before it returns.
        // If the flag rose later, the condition would hold at once and the list would be read too
        // early.
        p.loadAvailableModels();
        ASSERT_TRUE(runUntil([&] { return !p.isFetchingModels(); }));
    }

    // Reads the stored thread back through a fresh context.
    std::shared_ptr<store::ChatThread> reread() {
        // A new context sees what was saved and not the edits still pending in the fixture's
        // context, so a match here proves the picker saved.
        auto fresh = newContext();
        auto rows = fresh->fetch(store::FetchDescriptor<store::ChatThread>());
        EXPECT_TRUE(rows.has_value());
        for (auto &t : *rows)
            if (t->id() == thread->id()) {
                // The context is kept so that the returned thread can still be read. The next call
                // replaces it, so use a result before rereading.
                keepAlive = std::move(fresh);
                return t;
            }
        return nullptr;
    }

    // Returns all marked rows, not the first, so a test can require exactly one or none. The sheet
    // must be open, as it is read without a check.
    QList<QVariantMap> selectedProviderRows(const ChatModelPicker &p) const {
        QList<QVariantMap> selected;
        for (const auto &row : p.sheet()->providerRows()->rows())
            if (row.value(QStringLiteral("selected")).toBool()) selected.append(row);
        return selected;
    }

    // Declared ahead of the fetch service and so destroyed after it, which keeps the address the
    // service was given alive for as long as the service itself.
    pellix::test::ScriptedServer server;
    std::unique_ptr<chatviews::InMemoryLocalModelDownloads> localModels;
    std::shared_ptr<providers::ModelFetchService> fetch;
    std::unique_ptr<store::ModelContext> keepAlive;
};

}  // namespace

TEST_F(ChatModelPickerTest, ChipSymbolFollowsTheProvider) {
    // An id that is none of the known ones, such as a custom server's or a LAN address, gets the
    // server symbol, while no provider at all gets the cloud.
    const struct {
        std::optional<QString> provider;
        const char *symbol;
    } cases[] = {
        {std::nullopt, "cloud"},
        {QStringLiteral("apple"), "apple.intelligence"},
        {QStringLiteral("local"), "desktopcomputer"},
        {QStringLiteral("ollama"), "server.rack"},
        {providers::LLMClientFactory::includedProviderId, "sparkles"},
        {QStringLiteral("openai"), "cloud"},
        {QStringLiteral("anthropic"), "cloud"},
        {QStringLiteral("gemini"), "cloud"},
        {QStringLiteral("openrouter"), "cloud"},
        {QStringLiteral("C0FFEE-CUSTOM"), "server.rack"},
        {QStringLiteral("lan:192.168.1.20:8080"), "server.rack"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatModelPicker::providerSymbol(c.provider), QString::fromLatin1(c.symbol))
            << c.provider.value_or(QStringLiteral("(none)")).toStdString();
}

TEST_F(ChatModelPickerTest, ProviderRowsEndWithCustomServersByNameAndTheIncludedRowOnlyWithATitle) {
    // Inserted in the reverse of name order, so rows left in insertion order would fail the
    // comparison below.
    addServer(QStringLiteral("B-ID"), QStringLiteral("Zed box"), QStringLiteral("/z/v1"));
    addServer(QStringLiteral("A-ID"), QStringLiteral("OpenAI"), QStringLiteral("/a/v1"));  // named like a built-in
    // Joins id and symbol, so one list comparison covers the rows, their order and their symbols.
    auto ids = [](const std::vector<chatviews::ModelPickerProvider> &rows) {
        QStringList out;
        for (const auto &r : rows) out.append(r.id + QLatin1Char('/') + r.symbol);
        return out;
    };
    // No row for a model that exists only on another system.
    const QStringList builtIn{"local/desktopcomputer", "openai/cloud", "anthropic/cloud", "gemini/cloud",
                              "openrouter/cloud", "ollama/server.rack"};
    EXPECT_EQ(ids(picker()->modelPickerProviders()), (builtIn + QStringList{"A-ID/server.rack", "B-ID/server.rack"}));

    auto withIncluded = picker([](const std::optional<QString> &) { return std::optional<QString>("Pellix AI"); });
    const auto rows = withIncluded->modelPickerProviders();
    // Six built-in rows, the included one and two servers make nine. The included row is at index
    // 6, between the two groups.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[6].id, providers::LLMClientFactory::includedProviderId);
    EXPECT_EQ(rows[6].name, QStringLiteral("Pellix AI"));
    EXPECT_EQ(rows[6].group, chatviews::ModelPickerProvider::Group::Included);
    EXPECT_EQ(rows[7].name, QStringLiteral("OpenAI"));
    // A custom server stays in the servers' group even when its name is that of a built-in
    // provider.
    EXPECT_EQ(rows[7].group, chatviews::ModelPickerProvider::Group::Servers);

    // Here the callback exists but gives no title, which must leave the row out just as having no
    // callback does: 6 + 2 = 8.
    auto noTitle = picker([](const std::optional<QString> &) { return std::optional<QString>(); });
    EXPECT_EQ(noTitle->modelPickerProviders().size(), 8u);
}

TEST_F(ChatModelPickerTest, AnOpenSheetRedrawsWhenTheIncludedTitleChanges) {
    // The notifier and the title are declared before the picker and so outlive it. The callback
    // captures the title by reference, so an assignment below is what the picker reads next.
    QObject notifier;
    std::optional<QString> title = QStringLiteral("Pellix Included (37% left)");
    auto p = picker([&](const std::optional<QString> &) { return title; }, &notifier);
    // Asks the picker for its sheet at each call, since a redraw may have put another in its
    // place.
    auto names = [&] {
        QStringList out;
        for (const auto &row : p->sheet()->providerRows()->rows()) out.append(row.value(QStringLiteral("name")).toString());
        return out;
    };
    int redraws = 0;
    QObject::connect(p.get(), &ChatModelPicker::showingModelPickerChanged, [&] { ++redraws; });
    // objectNameChanged is emitted when the name really differs, so the two renames use different
    // names.
    notifier.setObjectName(QStringLiteral("closed"));  // no sheet: nothing to redraw
    EXPECT_EQ(redraws, 0);
    p->setShowingModelPicker(true);
    ASSERT_TRUE(p->sheet());
    EXPECT_TRUE(names().contains(u"Pellix Included (37% left)"));
    title = QStringLiteral("Pellix Included (allowance used)");
    notifier.setObjectName(QStringLiteral("changed"));
    // One change came from opening the sheet and one from the redraw.
    EXPECT_EQ(redraws, 2);
    ASSERT_TRUE(p->sheet());
    EXPECT_TRUE(p->showingModelPicker());
    EXPECT_TRUE(names().contains(u"Pellix Included (allowance used)"));
    EXPECT_FALSE(names().contains(u"Pellix Included (37% left)"));
}

TEST_F(ChatModelPickerTest, AThreadWithoutAProviderAsksForAModelAndThePickerMarksOpenAI) {
    // Both are cleared, because the chip is to show neither a provider's symbol nor a model's
    // name.
    thread->setSelectedProviderId(std::nullopt);
    thread->setSelectedModel(std::nullopt);
    auto p = picker();
    EXPECT_EQ(p->chipName(), QStringLiteral("Choose a model"));
    EXPECT_EQ(p->chipSymbol(), QStringLiteral("cloud"));
    EXPECT_FALSE(p->memoryOff());  // memory is on unless the chat switched it off
    thread->setUseMemory(false);
    EXPECT_TRUE(p->memoryOff());
    p->setShowingModelPicker(true);
    ASSERT_TRUE(p->sheet());
    const auto selected = selectedProviderRows(*p);
    // The mark on OpenAI is the picker's starting point for a chat that has no provider; the chip
    // goes on asking for a model.
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].value(QStringLiteral("id")).toString(), QStringLiteral("openai"));
    p->setShowingModelPicker(false);
    EXPECT_FALSE(p->sheet());
}

TEST_F(ChatModelPickerTest, ChoosingAProviderStoresItsDefaultAndKeepsTheSheetOpenForItsList) {
    auto p = picker();
    p->setShowingModelPicker(true);
    // A QPointer turns null when its object is deleted. The calls through it below therefore also
    // rely on the sheet staying the same one while a provider is chosen.
    QPointer<chatviews::ModelPickerSheet> sheet = p->sheet();

    // The chosen provider already: nothing changes, the sheet stays.
    p->selectPickerProvider(QStringLiteral("anthropic"));
    // The chat already uses this provider, so its model must not be replaced by the provider's
    // default.
    EXPECT_EQ(thread->selectedModel(), QStringLiteral("claude-test"));
    EXPECT_TRUE(p->showingModelPicker());

    // On-device: the first downloaded model, then the list of downloaded models arrives.
    sheet->selectProvider(QStringLiteral("local"));
    EXPECT_EQ(thread->selectedProviderId(), QStringLiteral("local"));
    EXPECT_EQ(thread->selectedModel(), QStringLiteral("Tiny GGUF"));
    EXPECT_EQ(p->chipSymbol(), QStringLiteral("desktopcomputer"));
    EXPECT_TRUE(p->showingModelPicker());
    // The provider and its default are set at once, but the list comes through a fetch and has to
    // be awaited.
    ASSERT_TRUE(runUntil([&] { return p->availableModels() == QStringList{"Tiny GGUF"}; }));
    ASSERT_EQ(sheet->modelRows()->rows().size(), 1);
    EXPECT_TRUE(sheet->modelRows()->rows()[0].value(QStringLiteral("selected")).toBool());
    // Read through a fresh context: the choice was saved, not just set on the thread in memory.
    EXPECT_EQ(reread()->selectedModel(), QStringLiteral("Tiny GGUF"));

    // A model choice closes the sheet.
    sheet->selectModel(QStringLiteral("tiny"));
    EXPECT_FALSE(p->showingModelPicker());
    EXPECT_EQ(thread->selectedModel(), QStringLiteral("Tiny GGUF"));

    // A provider without a model choice closes it at once.
    p->setShowingModelPicker(true);
    p->selectPickerProvider(providers::LLMClientFactory::includedProviderId);
    EXPECT_EQ(thread->selectedProviderId(), providers::LLMClientFactory::includedProviderId);
    EXPECT_FALSE(p->showingModelPicker());
}

// A chat stored with the other system's model ("apple") still opens: the picker lists no such
// row, shows its unavailable explanation and lets the user choose another provider.
TEST_F(ChatModelPickerTest, AThreadNamingTheOtherSystemsModelOpensOnItsUnavailableExplanation) {
    thread->setSelectedProviderId(QStringLiteral("apple"));
    thread->setSelectedModel(providers::ModelDefaults::standard(QStringLiteral("apple")));
    auto p = picker();
    p->setShowingModelPicker(true);
    QPointer<chatviews::ModelPickerSheet> sheet = p->sheet();
    ASSERT_TRUE(sheet);
    // The content is the provider's id, which selects the explanation in place of a model list.
    EXPECT_EQ(sheet->content(), QStringLiteral("apple"));
    // The explanation names nothing of the other system's, and offers no check that could change it.
    EXPECT_FALSE(sheet->appleReason().isEmpty());
    EXPECT_FALSE(sheet->appleReason().contains(u"Apple")) << sheet->appleReason().toStdString();
    EXPECT_FALSE(sheet->showsOpenSettings());
    EXPECT_FALSE(sheet->showsCheckAgain());
    for (const auto &row : sheet->providerRows()->rows())
        EXPECT_NE(row.value(QStringLiteral("id")).toString(), QStringLiteral("apple"));
    // Unlike a chat without any provider, which marks OpenAI, a stored provider that has no row
    // must not appear as a different one.
    EXPECT_TRUE(selectedProviderRows(*p).isEmpty()) << "no row is marked for it";
    sheet->selectProvider(QStringLiteral("openai"));
    EXPECT_EQ(thread->selectedProviderId(), QStringLiteral("openai"));
}

TEST_F(ChatModelPickerTest, ACustomServersListComesWithItsKeyAndRepairsAModelItNoLongerOffers) {
    addServer(QStringLiteral("MY-SERVER"), QStringLiteral("My server"), QStringLiteral("/custom/v1"));
    // The key is filed under the server's id, the same id the thread stores as its provider, which
    // is how the fetch finds it.
    secrets->values[QStringLiteral("MY-SERVER")] = QStringLiteral("sk-custom-key-1234567890");
    // This model is deliberately not among those in servedList, so that the arriving list has
    // something to repair.
    thread->select(QStringLiteral("MY-SERVER"), QStringLiteral("retired-model"));
    ASSERT_TRUE(context->save().has_value());
    auto p = picker();
    EXPECT_EQ(p->chipSymbol(), QStringLiteral("server.rack"));

    // The reply is queued before the fetch starts, so the server has an answer ready when the
    // request comes.
    server.enqueue(pellix::test::Reply::text(200, servedList));
    load(*p);
    EXPECT_EQ(p->availableModels(), (QStringList{"served-a", "served-b"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The list's address is the stored base URL with /models added.
    EXPECT_EQ(requests[0].target, QByteArray("/custom/v1/models"));
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer sk-custom-key-1234567890"));
    // The stored model is gone from the server: the first offered one takes its place, saved.
    EXPECT_EQ(thread->selectedModel(), QStringLiteral("served-a"));
    EXPECT_EQ(p->chipName(), QStringLiteral("served-a"));
    EXPECT_EQ(reread()->selectedModel(), QStringLiteral("served-a"));

    // A model still offered stays; an empty list changes nothing.
    p->applyFetchedModels({QStringLiteral("served-b"), QStringLiteral("served-a")});
    EXPECT_EQ(thread->selectedModel(), QStringLiteral("served-a"));
    // An empty list does empty the choices on offer, yet it gives no reason to replace the chat's
    // model.
    p->applyFetchedModels({});
    EXPECT_EQ(thread->selectedModel(), QStringLiteral("served-a"));
    EXPECT_TRUE(p->availableModels().isEmpty());
}

TEST_F(ChatModelPickerTest, ASlowKeychainLeavesTheWindowTurningWhileTheListIsFetched) {
    addServer(QStringLiteral("MY-SERVER"), QStringLiteral("My server"), QStringLiteral("/custom/v1"));
    thread->select(QStringLiteral("MY-SERVER"), QStringLiteral("served-a"));
    ASSERT_TRUE(context->save().has_value());
    // A keychain whose reads do not finish until setOpen(true), which holds the fetch at the point
    // where it needs the key.
    auto held = std::make_shared<pellix::test::HeldKeychain>();
    held->set(QStringLiteral("MY-SERVER"), QStringLiteral("sk-held-custom-key-12345"));
    auto chatServices = services();
    chatServices->keychain = held;
    chatwindow::ChatScreenServices screen;
    screen.modelFetch = fetch;
    screen.localModels = localModels.get();
    // Built by hand and not through picker(), because the view model needs services that carry the
    // held keychain.
    ChatModelPicker p(thread, *context, chat::ChatViewModel::make(thread, chatServices, *context), screen);

    server.enqueue(pellix::test::Reply::text(200, servedList));
    p.loadAvailableModels();
    EXPECT_TRUE(p.isFetchingModels());
    // The check that follows means something once a key read is under way; before that, the loop
    // would turn in any case.
    ASSERT_TRUE(runUntil([&] { return held->callsStarted() > 0; }));
    // While the key is held back, the picker must go on showing that it is fetching, and no
    // request may leave without the key.
    EXPECT_TRUE(pellix::test::mainLoopTurnsWhileHeld([&] { return p.isFetchingModels() && server.requests().empty(); }));
    held->setOpen(true);
    ASSERT_TRUE(runUntil([&] { return !p.isFetchingModels(); }));
    EXPECT_EQ(p.availableModels(), (QStringList{"served-a", "served-b"}));
    ASSERT_EQ(server.requests().size(), 1u);
    // The request sent after the keychain opened carries the key that was waited for.
    EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("Bearer sk-held-custom-key-12345"));
}

TEST_F(ChatModelPickerTest, AListForADeletedChatOnlyFillsTheList) {
    // The picker is made while the chat still exists and outlasts its removal, as a window would
    // that is open when its chat is deleted.
    auto p = picker();
    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    p->loadAvailableModels();  // not live: nothing is fetched
    EXPECT_FALSE(p->isFetchingModels());
    // The chat's claude-test is not in this list. For a live chat that would bring in other-model;
    // a deleted one must stay as it was.
    p->applyFetchedModels({QStringLiteral("other-model")});
    EXPECT_EQ(p->availableModels(), QStringList{"other-model"});
    EXPECT_EQ(thread->selectedModel(), QStringLiteral("claude-test"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChatModelPickerTest, AListFetchedForAProviderChosenBeforeTheLatestIsDropped) {
    thread->select(QStringLiteral("openai"), QStringLiteral("gpt-chosen"));
    ASSERT_TRUE(context->save().has_value());
    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-openai-key-1234567890");
    // OpenAI's list is slow; the on-device list for the newer choice arrives first and must stay.
    const QByteArray body = R"({"data":[{"id":"gpt-slow"}]})";
    // A raw reply with a computed Content-Length is complete and valid after its pause, so the
    // late list fails to appear because the picker drops it and not because it could not be read.
    server.enqueue(pellix::test::Reply().pause(std::chrono::milliseconds(300)).raw(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n\r\n" + body));
    auto p = picker();
    p->loadAvailableModels();
    // The switch must come after the OpenAI request has reached the server, or there would be no
    // older fetch to arrive late.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    p->selectPickerProvider(QStringLiteral("local"));
    ASSERT_TRUE(runUntil([&] { return p->availableModels() == QStringList{"Tiny GGUF"}; }));
    // Twice the server's 300 ms pause, so the older list has had time to arrive before the checks.
    pellix::test::spinFor(std::chrono::milliseconds(600));
    EXPECT_EQ(p->availableModels(), QStringList{"Tiny GGUF"});
    // The dropped fetch must not leave the picker showing that it is still loading.
    EXPECT_FALSE(p->isFetchingModels());
    EXPECT_EQ(thread->selectedProviderId(), QStringLiteral("local"));
    // If the late list were applied, Tiny GGUF would not be in it and gpt-slow would take its
    // place.
    EXPECT_EQ(thread->selectedModel(), QStringLiteral("Tiny GGUF"));
}
