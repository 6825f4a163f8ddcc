// The action form over the service's own path: a catalog whose runs record what reached them,
// behind the real parameter reader and entity checks.
#include "Pellix_Mac/intentactions/intentactionform.h"

#include "support/testsupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix;
using intentactions::IntentActionForm;
using intents::IntentError;
using intents::IntentResult;

namespace {

using Rows = intentservice::EntityRows;

// Stands up a form over a runner whose catalog is made of lambdas. Those lambdas read the fields
// below when they are called, so a test changes what the next run or query answers simply by
// setting a field.
struct ActionForm : ::testing::Test {
    // One entry per run that got as far as the handler, in order. A run that the parameter reader
    // turns away leaves nothing here.
    std::vector<intents::IntentArguments> received;
    std::optional<IntentError> refusal;           // what the next run answers instead of a result
    // The first text is the value that Copy puts out, the second the dialogue that the form shows.
    IntentResult answer{QStringLiteral("value"), QStringLiteral("Said: value")};
    // Read at the time of each query, so it can be switched between opening a form and reloading
    // its entities.
    bool agentsLocked = false;
    QString copied;
    std::shared_ptr<intentservice::IntentRunner> runner;
    std::unique_ptr<IntentActionForm> form;

    void SetUp() override {
        intentservice::IntentCatalog catalog;
        // Every declared intent gets the same handler. A coroutine lambda keeps its captures in
        // the lambda and not in the coroutine, so the catalog that stores it must live as long as
        // any run; the runner takes it over below.
        for (const auto &d : intents::intentDeclarations())
            catalog.performs[d.typeName] = [this](intents::IntentArguments a, std::stop_token)
                -> QCoro::Task<std::expected<IntentResult, IntentError>> {
                // Recorded before the refusal is looked at, so a run that answers with an error
                // still counts as one that arrived.
                received.push_back(a);
                if (refusal) co_return std::unexpected(*refusal);
                // The answer is copied so that the next run finds it unchanged.
                IntentResult copy = answer;
                co_return copy;
            };
        auto rows = [](std::vector<intents::IntentEntityDisplay> r) { return Rows(std::move(r)); };
        // A query has two parts: the first looks up given identifiers and the second lists
        // suggestions.
        catalog.queries[intents::AIProviderQuery::typeName] = {
            [rows](QStringList ids) -> QCoro::Task<Rows> {
                // Identifiers that are not known are left out of the rows rather than reported as
                // an error.
                std::vector<intents::IntentEntityDisplay> out;
                for (const auto &id : ids)
                    if (id == u"openai") out.push_back({id, QStringLiteral("OpenAI"), {}, {}});
                co_return rows(out);
            },
            [rows]() -> QCoro::Task<Rows> { co_return rows({{QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("gpt"), {}}}); }};
        // A lookup gives back the identifier as its own title, while the suggestion for A1 is
        // titled Poet, so a test can tell which of the two a shown title came from.
        catalog.queries[intents::AgentQuery::typeName] = {
            [this](QStringList ids) -> QCoro::Task<Rows> {
                if (agentsLocked) co_return std::unexpected(IntentError{IntentError::Kind::locked, QStringLiteral("Locked.\nUnlock first.")});
                std::vector<intents::IntentEntityDisplay> out;
                for (const auto &id : ids) out.push_back({id, id, {}, {}});
                co_return Rows(out);
            },
            [this]() -> QCoro::Task<Rows> {
                if (agentsLocked) co_return std::unexpected(IntentError{IntentError::Kind::locked, QStringLiteral("Locked.\nUnlock first.")});
                co_return Rows(std::vector<intents::IntentEntityDisplay>{{QStringLiteral("A1"), QStringLiteral("Poet"), {}, {}}});
            }};
        runner = std::make_shared<intentservice::IntentRunner>(std::move(catalog));
        // Copied text goes into a field instead of the system clipboard, which keeps the tests
        // apart from the desktop.
        form = std::make_unique<IntentActionForm>(runner, [this](const QString &t) { copied = t; });
    }
    QStringList names() const {
        QStringList out;
        for (const auto &p : form->parameters()) out << p.toMap().value("name").toString();
        return out;
    }
    // An unknown name gives an empty map, so a check on it fails on the value and does not crash.
    QVariantMap parameter(const QString &name) const {
        for (const auto &p : form->parameters())
            if (p.toMap().value("name") == name) return p.toMap();
        return {};
    }
    // The run finishes through the event loop, so the loop is turned until the form says it has
    // stopped. Values read before that could still belong to the time before the run.
    void runToEnd() {
        form->run();
        ASSERT_TRUE(test::runUntil([&] { return !form->isRunning(); }));
    }
};

}  // namespace

// Every intent is offered; a form shows its parameters in order with their controls and
// defaults, and an unknown intent opens nothing.
TEST_F(ActionForm, OpensAnyIntentWithItsControlsAndDefaults) {
    // The first count shows that no declaration is left out, the second notices when a declaration
    // is added or removed.
    EXPECT_EQ(form->intents().size(), qsizetype(intents::intentDeclarations().size()));
    EXPECT_EQ(form->intents().size(), 13);
    EXPECT_FALSE(form->openIntent(QStringLiteral("NoSuchIntent")));
    EXPECT_FALSE(form->isOpen());

    // Created after the failed attempt above, so the count of 1 belongs to the successful opening
    // alone.
    QSignalSpy opened(form.get(), &IntentActionForm::openRequested);
    ASSERT_TRUE(form->openIntent(QStringLiteral("SummarizeTextIntent")));
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(form->title(), u"Summarize with Pellix");
    // The order is part of the check, because the form lays out its controls in this order.
    EXPECT_EQ(names(), (QStringList{"text", "bulletPoints", "asBulletPoints", "outputLanguage", "provider", "saveToMemory"}));
    const struct {
        const char *name, *kind;
    } kinds[] = {{"text", "longText"}, {"bulletPoints", "integer"}, {"asBulletPoints", "boolean"},
                 {"outputLanguage", "text"}, {"provider", "entity"}, {"saveToMemory", "boolean"}};
    for (const auto &k : kinds) EXPECT_EQ(parameter(k.name).value("kind").toString(), QLatin1String(k.kind)) << k.name;
    EXPECT_EQ(parameter("bulletPoints").value("minimum").toDouble(), 1.0);
    EXPECT_EQ(parameter("bulletPoints").value("maximum").toDouble(), 20.0);
    // The default lies inside the range of 1 to 20 checked above, so an untouched form passes the
    // reader.
    EXPECT_EQ(form->values().value("bulletPoints").toInt(), 5);
    EXPECT_TRUE(form->values().value("asBulletPoints").toBool());
    // The text has no value yet, so the summary falls back on the parameter's title, Text to
    // Summarize.
    EXPECT_EQ(form->summary(), u"Summarize Text to Summarize");
    // The provider picker lists the query's suggestions.
    ASSERT_TRUE(test::runUntil([&] { return form->entityOptions().contains("provider"); }));
    EXPECT_EQ(form->entityOptions().value("provider").toList().at(0).toMap().value("title").toString(), u"OpenAI");

    ASSERT_TRUE(form->openIntent(QStringLiteral("SaveMemoryIntent")));
    EXPECT_EQ(parameter("importance").value("kind").toString(), u"decimal");
    EXPECT_DOUBLE_EQ(form->values().value("importance").toDouble(), 0.7);
    const auto categories = parameter("category").value("choices").toList();
    ASSERT_EQ(categories.size(), 7);
    EXPECT_EQ(categories.at(0).toMap().value("value").toString(), u"user");
    EXPECT_EQ(form->values().value("category").toString(), u"user");
}

// A summary keeps its own words between its parameters; an unset one shows its title.
TEST_F(ActionForm, SummariesKeepTheirJoiningWords) {
    // A choice is set by its raw value and shown by its title, so shorter reads Make Shorter. A
    // parameter with a default shows that default when nothing is set, which is where Python comes
    // from.
    const struct {
        const char *intent;
        QVariantMap values;
        const char16_t *summary;
    } cases[] = {
        {"TranslateTextIntent", {{"text", "Good morning"}, {"targetLanguage", "German"}}, u"Translate Good morning to German"},
        {"TranslateTextIntent", {}, u"Translate Text to Target Language"},
        {"QuickRewriteIntent", {{"text", "hey"}, {"goal", "shorter"}}, u"Rewrite hey with goal Make Shorter"},
        {"GenerateCodeIntent", {{"codeDescription", "sort a list"}}, u"Generate Python code for sort a list"},
        {"AnalyzeTextIntent", {{"text", "I love it"}, {"analysisType", "sentiment"}}, u"Analyze I love it for sentiment"},
        {"SearchMemoryIntent", {{"query", "cats"}}, u"Search memory for cats"},
        {"MemoryStatsIntent", {}, u"Get memory statistics"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(form->openIntent(QString::fromLatin1(c.intent))) << c.intent;
        for (auto it = c.values.cbegin(); it != c.values.cend(); ++it) form->setValue(it.key(), it.value());
        EXPECT_EQ(form->summary(), QString::fromUtf16(c.summary)) << c.intent;
    }
}

// Run waits for every required parameter; a run sends the filled values (optional empty ones
// left out, so the intent takes its default) and shows the dialogue; Copy copies the value.
TEST_F(ActionForm, RunIsHeldUntilRequiredTextsAreFilledAndSendsWhatWasSet) {
    ASSERT_TRUE(form->openIntent(QStringLiteral("TranslateTextIntent")));
    EXPECT_FALSE(form->canRun());
    // Typing leaves the controls as they are: only another intent makes them again.
    QSignalSpy remade(form.get(), &IntentActionForm::parametersChanged);
    form->setValue("text", QStringLiteral("Hello"));
    EXPECT_FALSE(form->canRun());
    form->setValue("targetLanguage", QStringLiteral("French"));
    EXPECT_TRUE(form->canRun());
    // Setting an optional text to nothing is the same as never setting it: the key must be missing
    // from the arguments below, and not present with an empty text.
    form->setValue("sourceLanguage", QString());
    form->setValue("formality", QStringLiteral("formal"));
    EXPECT_EQ(form->summary(), u"Translate Hello to French");
    EXPECT_EQ(remade.count(), 0);
    runToEnd();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].value("text").toString(), u"Hello");
    EXPECT_EQ(received[0].value("formality").toString(), u"formal");
    EXPECT_FALSE(received[0].contains("sourceLanguage"));
    EXPECT_FALSE(received[0].contains("provider"));
    EXPECT_TRUE(form->hasResult());
    EXPECT_EQ(form->resultDialog(), u"Said: value");
    form->copyValue();
    EXPECT_EQ(copied, u"value");

    // A text with a default keeps an emptied value: an empty language is the caller's choice.
    ASSERT_TRUE(form->openIntent(QStringLiteral("GenerateCodeIntent")));
    // Opening another intent clears the result of the previous run.
    EXPECT_FALSE(form->hasResult());
    form->setValue("codeDescription", QStringLiteral("sort a list"));
    // This parameter has a default, so the emptied text is sent as it is. Leaving it out would
    // bring Python back against the caller's wish.
    form->setValue("language", QString());
    runToEnd();
    ASSERT_EQ(received.size(), 2u);
    ASSERT_TRUE(received[1].contains("language"));
    EXPECT_EQ(received[1].value("language").toString(), u"");
}

// A thrown error shows its description and failure reason; the reader's refusal is one too;
// a run with nothing to show closes the form.
TEST_F(ActionForm, ErrorsShowTheirTwoTextsAndAnEmptyRunCloses) {
    ASSERT_TRUE(form->openIntent(QStringLiteral("SearchMemoryIntent")));
    form->setValue("query", QStringLiteral("cats"));
    // The line break divides the message: the part before it becomes the description and the part
    // after it the reason.
    refusal = IntentError{IntentError::Kind::locked, QStringLiteral("Pellix is locked.\nUnlock Pellix to continue.")};
    runToEnd();
    EXPECT_FALSE(form->hasResult());
    EXPECT_EQ(form->errorDescription(), u"Pellix is locked.");
    EXPECT_EQ(form->errorReason(), u"Unlock Pellix to continue.");

    // The handler would now succeed, so the error that follows can only come from the reader,
    // which does not accept 50 for maxResults.
    refusal.reset();
    form->setValue("maxResults", 50);
    runToEnd();
    EXPECT_EQ(received.size(), 1u);  // the reader refused before the run
    EXPECT_TRUE(form->errorDescription().contains(u"maxResults")) << form->errorDescription().toStdString();
    // The reader's message has no second line, and the reason of the earlier error must not remain
    // in its place.
    EXPECT_EQ(form->errorReason(), u"");

    // Neither a value nor a dialogue is left to show, and that is what makes the form close when
    // the run ends.
    answer = {};
    ASSERT_TRUE(form->openIntent(QStringLiteral("StartVoiceConversationIntent")));
    EXPECT_TRUE(form->parameters().isEmpty());
    EXPECT_TRUE(form->canRun());
    runToEnd();
    EXPECT_FALSE(form->isOpen());
}

// The agent picker goes through the gated query: refused while locked, offered after a reload.
TEST_F(ActionForm, ALockedQueryRefusesThePickerUntilReloaded) {
    // Set before the form opens, because opening already starts the query for the picker.
    agentsLocked = true;
    ASSERT_TRUE(form->openIntent(QStringLiteral("AskSpecificAgentIntent")));
    ASSERT_TRUE(test::runUntil([&] { return form->entityRefusals().contains("agent"); }));
    // A refused picker keeps the whole message with its line break, unlike the error of a run,
    // which is split in two.
    EXPECT_EQ(form->entityRefusals().value("agent").toString(), u"Locked.\nUnlock first.");
    EXPECT_FALSE(form->entityOptions().contains("agent"));
    agentsLocked = false;
    form->reloadEntities();
    ASSERT_TRUE(test::runUntil([&] { return form->entityOptions().contains("agent"); }));
    // A successful reload has to take the old refusal away as well as add the options.
    EXPECT_TRUE(form->entityRefusals().isEmpty());
    form->setValue("agent", QStringLiteral("A1"));
    form->setValue("prompt", QStringLiteral("Hi"));
    // The title Poet comes from the loaded suggestions; a lookup by identifier would have given
    // A1.
    EXPECT_EQ(form->summary(), u"Ask Poet Hi");
}

// A result that arrives after the form moved on writes nothing.
TEST_F(ActionForm, AResultAfterClosingWritesNothing) {
    ASSERT_TRUE(form->openIntent(QStringLiteral("MemoryStatsIntent")));
    form->run();
    // Closes at once, without turning the event loop in between, so the end of the run meets a
    // form that has already moved on.
    form->close();
    // Nothing is expected to happen, so there is no condition to wait for. The fixed pause gives a
    // late result the chance to arrive and be noticed.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(form->isOpen());
    EXPECT_FALSE(form->hasResult());
    EXPECT_FALSE(form->isRunning());
}
