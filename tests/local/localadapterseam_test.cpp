// The GGUF adapter with a scripted token source in place of llama.cpp.
#include "localtestsupport.h"

#include "local/texttoolprotocol.h"

using namespace pellix;
using namespace pellix::local;
using namespace pellix::local::test;

namespace {

// The schema is fixed: an object with one string property, q. The nested braces build JSON
// objects, so {{"q", ...}} is one key with its value. ChatLayoutForTheModel compares this schema
// with a literal, so a change here needs the same change there. The description stays unset unless
// given.
llm::LLMTool tool(const QString &name, std::optional<QString> description = std::nullopt) {
    llm::LLMTool t;
    t.function.name = name;
    t.function.description = std::move(description);
    t.function.parameters = llm::AnyValue{{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}};
    return t;
}

// A fixture with two catalogued models whose files are on disk and a scripted token source. The
// table tests build a new one per case, so scripts, recorded calls and the unload count start from
// nothing each time.
struct Seam : AdapterFixture {
    ScriptedCompletions completions;

    // The second entry differs in id and category, which lets SamplingAndLoadSettings compare the
    // defaults of two models.
    Seam() : AdapterFixture({testEntry(QStringLiteral("tiny"), QStringLiteral("tiny.gguf")),
                             testEntry(QStringLiteral("deepseek-r1-7b"), QStringLiteral("r1.gguf"),
                                       LocalModelEntry::ModelCategory::powerful)}) {
        // modelPath asks the manager for its folder, so the files can be written only after the
        // base fixture has made the manager.
        writeMinimalGGUF(modelPath(QStringLiteral("tiny.gguf")));
        writeMinimalGGUF(modelPath(QStringLiteral("r1.gguf")));
        // The manager keeps the states it last worked out instead of looking at the disk for every
        // request. Without this call both models would still count as not downloaded. The "file
        // gone since" case below depends on that same memory.
        manager->refreshDownloadStates();
    }

    // Plays one request through a new adapter and returns what the stream brought. The adapter is
    // local, so the wait must finish before it is destroyed. A timeout is an EXPECT failure and
    // does not stop the caller, which may then see a reply without its stop event.
    std::shared_ptr<Collected> run(const llm::LLMRequest &request) {
        LocalModelAdapter adapter(environment(completions.factory()));
        auto got = collect(adapter.stream(request, QString()));
        // The model is unloaded after the stream ends; wait for that too.
        EXPECT_TRUE(pellix::test::runUntil([&] { return got->ended && !lane->busy(); }));
        return got;
    }
};

// With tools in the request, the reply counts as calls only if the whole text, apart from
// surrounding white space, is a JSON array in which each element has a text name and object
// arguments. One bad element turns the entire reply back into text. Call ids are built from
// position and name: the second call, to b, becomes local-1-b.
TEST(LocalAdapterSeam, TextToolProtocolTable) {
    struct Case {
        const char *label;
        QStringList pieces;
        std::vector<llm::LLMToolCall> calls;  // empty: the reply is text
    };
    // Cut at 9 and 29, the pieces end after the first colon and inside the key arguments, so no
    // piece parses by itself and the adapter has to join them. The space after "q": is gone in the
    // expected arguments, because they are written out again in compact form.
    const QString one = QStringLiteral(R"([{"name": "search", "arguments": {"q": "otters"}}])");
    const std::vector<Case> cases = {
        {"one call in pieces", {one.left(9), one.mid(9, 20), one.mid(29)},
         {{QStringLiteral("local-0-search"), QStringLiteral("search"), QStringLiteral(R"({"q":"otters"})")}}},
        {"two calls", {QStringLiteral(R"([{"name":"a","arguments":{}},{"name":"b","arguments":{"n":1}}])")},
         {{QStringLiteral("local-0-a"), QStringLiteral("a"), QStringLiteral("{}")},
          {QStringLiteral("local-1-b"), QStringLiteral("b"), QStringLiteral(R"({"n":1})")}}},
        {"white space around", {QStringLiteral("\n  "), one, QStringLiteral(" \n")},
         {{QStringLiteral("local-0-search"), QStringLiteral("search"), QStringLiteral(R"({"q":"otters"})")}}},
        {"empty array", {QStringLiteral("[]")}, {}},
        {"prose before", {QStringLiteral("Let me look: "), one}, {}},
        {"prose after", {one, QStringLiteral(" and then I answer.")}, {}},
        {"one object lacks arguments", {QStringLiteral(R"([{"name":"a","arguments":{}},{"name":"b"}])")}, {}},
        {"arguments as text", {QStringLiteral(R"([{"name":"a","arguments":"{}"}])")}, {}},
        {"name not text", {QStringLiteral(R"([{"name":3,"arguments":{}}])")}, {}},
        {"broken JSON", {QStringLiteral(R"([{"name":"a","arguments":{"q":)")}, {}},
        {"an object, not an array", {QStringLiteral(R"({"name":"a","arguments":{}})")}, {}},
        {"plain prose", {QStringLiteral("Otters "), QStringLiteral("hold hands.")}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Seam seam;
        // The inner braces fill only the pieces of the script, so it has no error and ends
        // normally with a usage report.
        seam.completions.scripts.push_back({c.pieces});
        llm::LLMRequest request = userRequest(QStringLiteral("tiny"));
        // Offering any tool is what switches the adapter to holding the reply back. Only search is
        // offered, yet the calls to a and b are expected to come through: names are not checked
        // against the offered tools here.
        request.tools = std::vector<llm::LLMTool>{tool(QStringLiteral("search"))};
        const auto got = seam.run(request);
        ASSERT_EQ(got->stops(), 1);
        ASSERT_GE(got->events.size(), 2u);
        const llm::LLMEvent &first = got->events.front();
        if (c.calls.empty()) {
            // Nothing reaches the chat while the reply might be a call: the whole text at once.
            EXPECT_EQ(got->events.size(), 2u);
            // The text arrives exactly as generated, including any JSON in it. For "prose before"
            // that is the sentence followed by the untouched array.
            EXPECT_EQ(first.tokenDelta, c.pieces.join(QString()));
            EXPECT_FALSE(first.toolCalls());
        } else {
            EXPECT_EQ(got->events.size(), 2u);
            // The JSON of a recognised call is not repeated as text; the one event before the stop
            // carries the calls alone.
            EXPECT_TRUE(first.tokenDelta.isEmpty());
            ASSERT_TRUE(first.toolCalls());
            EXPECT_EQ(*first.toolCalls(), c.calls);
        }
    }
}

// Checks how a request becomes turns for the model: one system turn made of the prompt, the fixed
// instructions and the tool list, then one turn per message in the order given. Roles the model's
// layout lacks, such as tool, are rewritten as user turns.
TEST(LocalAdapterSeam, ChatLayoutForTheModel) {
    using Role = ChatTurn::Role;
    // Pins the length of the instruction text in QString units, so that any rewording shows up
    // here and has to be deliberate.
    EXPECT_EQ(TextToolProtocol::fixedInstructions().size(), 611);

    llm::LLMRequest request;
    request.systemPrompt = QStringLiteral("Be brief.");
    request.tools = std::vector<llm::LLMTool>{tool(QStringLiteral("search"), QStringLiteral("Finds things"))};
    // This message has both text and calls. The text "Looking it up" is absent from the expected
    // turn, since the calls replace it.
    llm::LLMMessage assistant{QStringLiteral("assistant"), QStringLiteral("Looking it up")};
    assistant.toolCalls = std::vector<llm::LLMToolCall>{
        {QStringLiteral("c1"), QStringLiteral("search"), QStringLiteral(R"({"q":"x"})")},
        {QStringLiteral("c2"), QStringLiteral("clock"), QStringLiteral("not json")}};
    // Two tool results follow, one with a tool name and one without, because the header line of
    // the turn differs between them.
    llm::LLMMessage named{QStringLiteral("tool"), QStringLiteral("42")};
    named.toolName = QStringLiteral("search");
    request.messages = {{QStringLiteral("user"), QStringLiteral("hi")}, assistant, named,
                        {QStringLiteral("tool"), QStringLiteral("7")}, {QStringLiteral("system"), QStringLiteral("note")},
                        {QStringLiteral("critic"), QStringLiteral("odd role")}};
    const auto chat = TextToolProtocol::chat(request);
    // Seven is the one system turn plus the six messages. It is an ASSERT because the lines below
    // index up to 6.
    ASSERT_EQ(chat.size(), 7u);
    EXPECT_EQ(chat[0].role, Role::system);
    EXPECT_TRUE(chat[0].content.startsWith(QStringLiteral("Be brief.\n\nYou have access to a set of tools.")));
    const QString head = QStringLiteral("Be brief.\n\n") + TextToolProtocol::fixedInstructions();
    ASSERT_TRUE(chat[0].content.startsWith(head));
    // What follows the instructions must parse by itself, so the tool list has to be the last
    // thing in the system turn. Comparing parsed values makes key order and spacing irrelevant.
    const auto tools = nlohmann::json::parse(chat[0].content.mid(head.size()).toStdString());
    EXPECT_EQ(tools, nlohmann::json::parse(R"([{"name":"search","description":"Finds things",
        "parameters":{"type":"object","properties":{"q":{"type":"string"}}}}])"));
    EXPECT_EQ(chat[1], (ChatTurn{Role::user, QStringLiteral("hi")}));
    // The calls only, their arguments as objects ({} where they do not parse).
    EXPECT_EQ(chat[2], (ChatTurn{Role::assistant,
                                 QStringLiteral(R"([{"name":"search","arguments":{"q":"x"}},{"name":"clock","arguments":{}}])")}));
    // The result goes under a header line, so the model can tell it from something the user typed:
    // "42" from search becomes "[Tool Result: search]", a line break, then "42".
    EXPECT_EQ(chat[3], (ChatTurn{Role::user, QStringLiteral("[Tool Result: search]\n42")}));
    EXPECT_EQ(chat[4], (ChatTurn{Role::user, QStringLiteral("[Tool Result]\n7")}));
    EXPECT_EQ(chat[5], (ChatTurn{Role::system, QStringLiteral("note")}));
    EXPECT_EQ(chat[6], (ChatTurn{Role::user, QStringLiteral("odd role")}));

    // The prompt is now set but empty. The turn must then begin with the instructions themselves,
    // without the blank line that would otherwise separate the two.
    request.systemPrompt = QString();
    EXPECT_EQ(TextToolProtocol::chat(request)[0].content, TextToolProtocol::instructions(*request.tools));
    // Both the tools and the prompt have to go: as the check above shows, tools alone still
    // produce a system turn.
    request.tools.reset();
    request.systemPrompt.reset();
    EXPECT_EQ(TextToolProtocol::chat(request)[0].role, Role::user);  // no system turn at all
}

// Without tools each piece goes out as it comes. The script sends five items, a usage report,
// three pieces and a second usage report, but four events arrive: reports without text give no
// event of their own, and their numbers appear on the stop event.
TEST(LocalAdapterSeam, StreamsPiecesAndCountsTokens) {
    Seam seam;
    seam.completions.scripts.push_back({{QStringLiteral("Hel"), QStringLiteral("lo"), QStringLiteral("!")}});
    const auto got = seam.run(userRequest(QStringLiteral("tiny model")));  // by display name
    ASSERT_EQ(got->events.size(), 4u);
    EXPECT_EQ(got->events[0].tokenDelta, QStringLiteral("Hel"));
    EXPECT_EQ(got->text(), QStringLiteral("Hello!"));
    const llm::LLMEvent &stop = got->events.back();
    EXPECT_TRUE(stop.isStop);
    // 7 is the prompt count that the scripted service reports, 3 is the number of pieces, and the
    // total is their sum.
    EXPECT_EQ(stop.promptTokens(), 7);
    EXPECT_EQ(stop.completionTokens(), 3);
    EXPECT_EQ(stop.totalTokens(), 10);
    EXPECT_FALSE(got->error);
    // One load must be matched by one unload, and both the lane and the gate must be free again,
    // or the next local request would have to wait.
    EXPECT_EQ(seam.completions.unloads, 1);
    EXPECT_FALSE(seam.lane->busy());
    EXPECT_FALSE(seam.gate->isBusy());
}

TEST(LocalAdapterSeam, SamplingAndLoadSettings) {
    Seam seam;
    llm::LLMRequest plain = userRequest(QStringLiteral("deepseek-r1-7b"));
    llm::LLMRequest set = userRequest(QStringLiteral("tiny"));
    set.generation = llm::GenerationParams{};
    set.generation->temperature = 0.2;
    set.generation->topP = 0.5;
    llm::LLMRequest partial = userRequest(QStringLiteral("tiny"));
    // The parameters exist but none is filled in, which must give the model's own default and not
    // zero.
    partial.generation = llm::GenerationParams{};
    for (const auto &r : {plain, set, partial}) seam.run(r);
    ASSERT_EQ(seam.completions.samplings.size(), 3u);
    // Defaults depend on the model: the request without parameters gets 0.6 for deepseek-r1-7b,
    // while the one with empty parameters gets 0.7 for tiny.
    EXPECT_FLOAT_EQ(seam.completions.samplings[0].temperature, 0.6f);
    EXPECT_FLOAT_EQ(seam.completions.samplings[0].topP, 0.95f);
    EXPECT_FLOAT_EQ(seam.completions.samplings[1].temperature, 0.2f);
    EXPECT_FLOAT_EQ(seam.completions.samplings[1].topP, 0.5f);
    EXPECT_FLOAT_EQ(seam.completions.samplings[2].temperature, 0.7f);
    // The reference points into the vector, so no further run may come before its last use: a push
    // could move the elements.
    const SamplingSettings &s = seam.completions.samplings[0];
    // The seed is the constant returned by the fixture's environment, which shows that the adapter
    // takes it from there.
    EXPECT_EQ(s.seed, 42u);
    EXPECT_EQ(s.penaltyLastN, 64);
    EXPECT_FLOAT_EQ(s.repeatPenalty, 1.1f);
    EXPECT_EQ(s.minKeep, 1u);
    EXPECT_EQ(seam.completions.configs[0].batchSize, 128u);
    EXPECT_TRUE(seam.completions.configs[0].gpuOffload);
    // The request named the model by id; the load must receive the full path of that entry's file.
    EXPECT_EQ(seam.completions.loadedPaths[0], seam.modelPath(QStringLiteral("r1.gguf")));
}

// A stored size may be any 64-bit number, while the load takes 32 bits. The value is brought into
// 512 to 262144 first: cut to 32 bits without that, 1 << 40 would become 0 instead of 262144.
TEST(LocalAdapterSeam, ContextOverridesAreClampedBeforeLlamaSeesThem) {
    const std::vector<std::pair<qint64, quint32>> cases = {
        {-1, 512}, {0, 512}, {100, 512}, {16384, 16384}, {qint64(1) << 40, 262144}};
    for (const auto &[stored, expected] : cases) {
        Seam seam;
        // The catalogue keeps the number as given and the limits apply at load time, so the two
        // checks below expect different values for the same setting.
        seam.catalog->setContextSize(stored, QStringLiteral("tiny"));
        EXPECT_EQ(seam.catalog->contextSize(*seam.catalog->find(QStringLiteral("tiny"))), stored);  // shown as stored
        seam.run(userRequest(QStringLiteral("tiny")));
        ASSERT_EQ(seam.completions.configs.size(), 1u);
        EXPECT_EQ(seam.completions.configs[0].contextSize, expected) << stored;
    }
}

// The limit stops the reply after a piece has gone out, so 1, 0 and -3 all yield "a", and 2 yields
// "ab".
TEST(LocalAdapterSeam, MaxTokensTakesAtLeastOnePiece) {
    for (const qint64 max : {qint64(1), qint64(0), qint64(-3), qint64(2)}) {
        Seam seam;
        // Three pieces are more than any limit in the list, so each reply is ended by the limit
        // and not by the script.
        seam.completions.scripts.push_back({{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}});
        llm::LLMRequest r = userRequest(QStringLiteral("tiny"));
        r.generation = llm::GenerationParams{};
        r.generation->maxTokens = max;
        const auto got = seam.run(r);
        EXPECT_EQ(got->text(), max == 2 ? QStringLiteral("ab") : QStringLiteral("a")) << max;
        // The count covers the pieces delivered. It is not the 3 that the script would report at
        // its end.
        EXPECT_EQ(got->events.back().completionTokens(), max == 2 ? 2 : 1);
    }
}

// A failure while generating does not fail the stream. The reader gets the text so far, a notice
// with a title chosen from words in the error, and a normal stop. When several words match, memory
// is decided first: "Memory for the context" is titled Out of Memory and not Context Limit
// Exceeded.
TEST(LocalAdapterSeam, GenerationErrorsBecomeReplyText) {
    struct Case {
        const char *label;
        QString description;
        QString title;
        // Whether the notice quotes the original error. The memory notice leaves it out.
        bool carriesError;
    };
    const std::vector<Case> cases = {
        {"memory", QStringLiteral("failed to allocate buffer"), QStringLiteral("Out of Memory"), false},
        {"memory wins over context", QStringLiteral("Memory for the context"), QStringLiteral("Out of Memory"), false},
        {"capital Metal", QStringLiteral("Metal device lost"), QStringLiteral("GPU Acceleration Error"), true},
        {"tokens", QStringLiteral("too many tokens"), QStringLiteral("Context Limit Exceeded"), true},
        {"anything else", QStringLiteral("boom"), QStringLiteral("Local Model Error"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Seam seam;
        // With an error set, the script plays its pieces and then fails the stream, without the
        // closing usage report.
        seam.completions.scripts.push_back({{QStringLiteral("partial ")}, c.description});
        const auto got = seam.run(userRequest(QStringLiteral("tiny")));
        ASSERT_EQ(got->events.size(), 3u);
        EXPECT_EQ(got->events[0].tokenDelta, QStringLiteral("partial "));  // what streamed stays
        EXPECT_TRUE(got->events[1].tokenDelta.startsWith(QStringLiteral("⚠️ **") + c.title + QStringLiteral("**\n\n")));
        EXPECT_TRUE(got->events[1].isFailureNotice);
        EXPECT_FALSE(got->events[0].isFailureNotice);
        // Comparing the result of contains with the flag checks both directions: the quote must be
        // there when expected and missing when not.
        EXPECT_EQ(got->events[1].tokenDelta.contains(QStringLiteral("*Error: ") + c.description + QStringLiteral("*")),
                  c.carriesError);
        EXPECT_TRUE(got->events[2].isStop);
        // This would hold whatever exception the stream threw at its reader; it has to stay empty.
        EXPECT_FALSE(got->error);
        EXPECT_EQ(seam.completions.unloads, 1);
        EXPECT_FALSE(seam.lane->busy());
    }
    // In tool mode what was buffered is dropped.
    Seam seam;
    seam.completions.scripts.push_back({{QStringLiteral("[{\"name\"")}, QStringLiteral("boom")});
    llm::LLMRequest r = userRequest(QStringLiteral("tiny"));
    r.tools = std::vector<llm::LLMTool>{tool(QStringLiteral("search"))};
    const auto got = seam.run(r);
    // Two events and not three: the notice and the stop. The unfinished JSON must not surface as
    // text.
    ASSERT_EQ(got->events.size(), 2u);
    EXPECT_TRUE(got->events[0].tokenDelta.startsWith(QStringLiteral("⚠️ **Local Model Error**")));
}

// Each case spoils one condition and expects a notice and a stop with no call to the completion
// factory. The last part checks the boundary from the passing side.
TEST(LocalAdapterSeam, RefusalsBeforeAnyModelIsLoaded) {
    struct Case {
        const char *label;
        // Runs after the fixture is built and before the adapter is made, so it can change files,
        // states or the shared device.
        std::function<void(Seam &)> arrange;
        QString model;
        QString start;
    };
    const std::vector<Case> cases = {
        {"unknown model", [](Seam &) {}, QStringLiteral("nope"),
         QStringLiteral("⚠️ **Model Not Downloaded**\n\nThe model **nope** is not downloaded on this device.")},
        {"not downloaded", [](Seam &s) { QFile::remove(s.modelPath(QStringLiteral("tiny.gguf"))); s.manager->refreshDownloadStates(); },
         QStringLiteral("tiny"), QStringLiteral("⚠️ **Model Not Downloaded**")},
        {"file gone since", [](Seam &s) { QFile::remove(s.modelPath(QStringLiteral("tiny.gguf"))); },
         QStringLiteral("tiny"), QStringLiteral("⚠️ **Model File Missing**\n\nThe model file was not found")},
        {"too hot", [](Seam &s) { s.device->thermal = ThermalState::critical; }, QStringLiteral("tiny"),
         QStringLiteral("⚠️ **Device Too Hot**\n\nThis device is at a critical temperature")},
        {"little free memory", [](Seam &s) { s.device->available = 1024; }, QStringLiteral("tiny"),
         QStringLiteral("⚠️ **Not Enough Free Memory**")},
        {"too little installed", [](Seam &s) { s.device->physical = (3ULL << 30) - 1; }, QStringLiteral("tiny"),
         QStringLiteral("⚠️ **Insufficient Memory**\n\n**tiny model** requires 3.0 GB RAM, but this device only has 3.0 GB.")},
        {"not a GGUF file", [](Seam &s) {
             // The download state is not refreshed afterwards, so the model still counts as
             // downloaded and the refusal has to come from the file's contents. The file is closed
             // when the lambda returns, before the request runs.
             QFile f(s.modelPath(QStringLiteral("tiny.gguf")));
             // Inside a lambda a failed ASSERT leaves only the lambda; the case itself goes on and
             // fails further down.
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write("<html>not a model</html>");
         }, QStringLiteral("tiny"), QStringLiteral("⚠️ **Local Model Error**")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Seam seam;
        c.arrange(seam);
        const auto got = seam.run(userRequest(c.model));
        ASSERT_EQ(got->events.size(), 2u);
        // Only the beginning is compared, as the notices go on with advice. The actual text is
        // printed on a mismatch.
        EXPECT_TRUE(got->events[0].tokenDelta.startsWith(c.start)) << got->events[0].tokenDelta.toStdString();
        EXPECT_TRUE(got->events[0].isFailureNotice);
        EXPECT_TRUE(got->events[1].isStop);
        EXPECT_TRUE(seam.completions.loadedPaths.empty());  // nothing was loaded
        // A refusal must leave the gate and the lane free just as a finished reply does.
        EXPECT_FALSE(seam.gate->isBusy());
        EXPECT_FALSE(seam.lane->busy());
    }
    // Installed memory equal to the need passes.
    Seam seam;
    // The refused case had one byte less. Both sizes print as 3.0 GB, so the comparison must use
    // bytes and not the rounded text.
    seam.device->physical = 3ULL << 30;
    seam.run(userRequest(QStringLiteral("tiny")));
    EXPECT_EQ(seam.completions.loadedPaths.size(), 1u);
}

// The check before a load counts the KV cache of the chosen context, read from the header: an
// 8B model of 32 layers with 8 KV heads of 128 needs 32 GiB of cache at 256K.
TEST(LocalAdapterSeam, AContextWhoseCacheDoesNotFitIsRefusedBeforeTheLoad) {
    Seam seam;
    QFile f(seam.modelPath(QStringLiteral("tiny.gguf")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One head is 4096 / 32 = 128 wide. Keys and values of 8 such heads at 2 bytes each take 4 KiB
    // per layer, 128 KiB over 32 layers for every token; times 262144 tokens that is 32 GiB.
    f.write(ggufWithNumbers("llama", {{"block_count", 32}, {"attention.head_count", 32}, {"attention.head_count_kv", 8},
                                      {"embedding_length", 4096}, {"context_length", 131072}}));
    // Closing flushes the header to disk, where the adapter reads it.
    f.close();
    // 16 GiB lies between the two needs tried here, 32 GiB and 1 GiB, so the chosen context alone
    // decides.
    seam.device->available = 16ULL << 30;
    seam.catalog->setContextSize(262144, QStringLiteral("tiny"));
    const auto refused = seam.run(userRequest(QStringLiteral("tiny")));
    ASSERT_EQ(refused->events.size(), 2u);
    EXPECT_TRUE(refused->events[0].tokenDelta.startsWith(QStringLiteral("⚠️ **Not Enough Free Memory**")));
    // The figure follows the chosen 262144 tokens and not the context_length of 131072 in the
    // file, which would give half as much.
    EXPECT_TRUE(refused->events[0].tokenDelta.contains(QStringLiteral("**32 GB**"))) << refused->events[0].tokenDelta.toStdString();
    EXPECT_TRUE(seam.completions.loadedPaths.empty());
    // 8K of the same model is 1 GiB of cache and loads.
    seam.catalog->setContextSize(8192, QStringLiteral("tiny"));
    // 8192 is 1/32 of the first size, and so is its cache.
    seam.run(userRequest(QStringLiteral("tiny")));
    ASSERT_EQ(seam.completions.configs.size(), 1u);
    EXPECT_EQ(seam.completions.configs[0].contextSize, 8192u);
}

}  // namespace

#include "adapters/openaiadapter.h"
#include "providers/refusingclients.h"
#include "local/localadaptermakers.h"

namespace {

// Builds the factory with the complete set of makers and checks the concrete type behind three
// provider names. No request is sent, so no model is loaded.
TEST(LocalAdapterSeam, AFactoryWithEveryMakerMakesTheOnDeviceClients) {
    const auto defaults = std::make_shared<platform::InMemoryDefaults>();
    providers::LLMClientFactory::Context context;
    context.endpoints = providers::ProviderEndpoints::fromDefaults(*defaults);
    // No key is ever found, and the clients are still made: a missing key does not stop the
    // factory from building one.
    context.keyLookup = [](const QString &) { return std::nullopt; };
    Seam seam;
    // The live environment takes only the manager from the fixture, so the scripted completions
    // play no part in this test.
    context.makers = local::allAdapterMakers(defaults, LocalModelEnvironment::live(seam.manager));
    const providers::LLMClientFactory factory(std::move(context));
    const auto first = factory.make(QStringLiteral("local"));
    const auto second = factory.make(QStringLiteral("local"));
    EXPECT_TRUE(dynamic_cast<LocalModelAdapter *>(first.get()));
    EXPECT_NE(first, second);  // a new adapter each time
    // Apple's model is not on this system: a chat that still names it is refused in this
    // computer's words, never told to update iOS.
    EXPECT_TRUE(dynamic_cast<providers::AppleUnavailableClient *>(factory.make(QStringLiteral("apple")).get()));
    EXPECT_TRUE(dynamic_cast<adapters::OpenAIAdapter *>(factory.make(QStringLiteral("openai")).get()));
}

}  // namespace

#include "local/llamalibrary.h"

namespace {

// Each test runs in a process of its own, so the library's one-time load sees this folder.
TEST(LocalAdapterSeam, AMissingLlamaLibraryIsAReplyNotACrash) {
    // An empty folder is a place where the library cannot be found. The variable has to be set
    // before the first use of LlamaLibrary, because the outcome of the load is kept.
    QTemporaryDir empty;
    qputenv("PELLIX_LIBLLAMA_DIR", QFile::encodeName(empty.path()));
    EXPECT_EQ(LlamaLibrary::libraryFolder(), empty.path());
    EXPECT_TRUE(LlamaLibrary::problem().contains(QStringLiteral("was not found in ") + empty.path()));
    Seam seam;
    // Uses the real completion services. Seam::run would put the scripted ones in their place, so
    // the adapter is made and awaited by hand.
    LocalModelAdapter adapter(seam.environment(llamaCompletionServices()));
    const auto got = collect(adapter.stream(userRequest(QStringLiteral("tiny")), QString()));
    ASSERT_TRUE(pellix::test::runUntil([&] { return got->ended && !seam.lane->busy(); }));
    ASSERT_EQ(got->events.size(), 2u);
    EXPECT_TRUE(got->events[0].tokenDelta.startsWith(QStringLiteral("⚠️ **Local Model Error**")));
    // The reply itself tells the user how to get the library.
    EXPECT_TRUE(got->events[0].tokenDelta.contains(QStringLiteral("Run scripts/bootstrap.sh")));
    qunsetenv("PELLIX_LIBLLAMA_DIR");
}

}  // namespace

namespace {

// The function returns how many leading bytes form whole characters. In "x" followed by F0 9F 98,
// the byte F0 announces four bytes but three are there, so the answer is 1. A lone 80 counts as
// complete, since no later byte could make a character of it.
TEST(LocalAdapterSeam, PiecesEndOnWholeCharacters) {
    const std::vector<std::pair<QByteArray, qsizetype>> cases = {
        {"", 0},
        {"a", 1},
        {"\xC3\xA9", 2},          // é
        {"a\xC3", 1},             // é cut after its first byte
        {"\xE2\x82", 0},          // € cut
        {"\xE2\x82\xAC", 3},      // €
        {"x\xF0\x9F\x98", 1},     // an emoji cut
        {"\xF0\x9F\x98\x80", 4},  // 😀
        {"\x80", 1},              // a stray byte goes out as it is
    };
    for (const auto &[bytes, whole] : cases) EXPECT_EQ(completeUtf8Prefix(bytes), whole) << bytes.toHex().toStdString();
}

}  // namespace

namespace {

// Checks that a reader who leaves early still causes the unload and frees the lane and the gate,
// although the model has not finished.
TEST(LocalAdapterSeam, DroppingTheReplyMidStreamUnloadsAndFreesEverything) {
    Seam seam;
    // The third value sets hold: after "first " the sender is kept open in held, so the reply
    // stays unfinished until the test acts.
    seam.completions.scripts.push_back({{QStringLiteral("first ")}, std::nullopt, true});
    LocalModelAdapter adapter(seam.environment(seam.completions.factory()));
    // The optional lets the test destroy the stream at a moment of its choosing.
    std::optional<async::AsyncStream<llm::LLMEvent>> reply = adapter.stream(userRequest(QStringLiteral("tiny")), QString());
    std::optional<llm::LLMEvent> first;
    // The coroutine reaches its captures through the lambda object, so the lambda needs a name and
    // must live as long as the coroutine runs. A temporary would be gone at the first suspension.
    auto read = [&]() -> QCoro::Task<void> { first = co_await reply->next(); };
    auto task = read();
    ASSERT_TRUE(pellix::test::runUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first->tokenDelta, QStringLiteral("first "));
    ASSERT_EQ(seam.completions.held.size(), 1u);
    reply.reset();  // the consumer walks away while the model still writes
    // Wait until the adapter has let go of its end of the pieces; otherwise the late piece could
    // still find a reader.
    ASSERT_TRUE(pellix::test::runUntil([&] { return seam.completions.held[0].consumerGone(); }));
    seam.completions.held[0].send({QStringLiteral("late"), std::nullopt});  // goes nowhere
    // The unload happens in the event loop after the reader has gone, so it is awaited and not
    // checked at once.
    ASSERT_TRUE(pellix::test::runUntil([&] { return seam.completions.unloads == 1 && !seam.lane->busy(); }));
    EXPECT_FALSE(seam.gate->isBusy());
    // Ending the sender comes last, which shows that the cleanup above did not depend on the model
    // finishing.
    seam.completions.held[0].finish();
}

}  // namespace
