// The callers that take their own paid turns and save their own tokens, cut short against the
// provider that bills $1.25 an answer: an ask from another program, an autonomous agent's step,
// a quick answer, a standing agent's run, a workflow's step and a discussion's memory step, each
// given up at its deadline, stopped by the user, or cut by the network mid-answer, where the
// caller has that ending. The month counts what the provider reported of each, however it ended.
#include "approotpaidcallers.h"

#include "Pellix_Mac/intentactions/intentactionform.h"
#include "agents/standingagentrunner.h"
#include "agents/workfloworchestrator.h"
#include "discussion/discussionbackground.h"

#include <functional>

namespace {

enum class Caller { ask, agentStep, quickAsk, quickChat, standingRun, workflowStep, discussionMemory };
enum class Ending { deadline, stopped, failed };

struct CutRow {
    const char *name;
    Caller caller;
    Ending end;
};

// Runs a caller's task to its end, noting that it ended; what it ended with does not matter here.
template <class T>
QCoro::Task<void> noteEnd(QCoro::Task<T> task, std::shared_ptr<bool> ended) {
    try {
        auto value = co_await std::move(task);
        (void)value;
    } catch (...) {
        // a failed answer is one ending among others
    }
    *ended = true;
}

}  // namespace

// The same provider, with the limit on an ask's, an agent step's and a standing run's wait for
// its model cut to two seconds.
class AppRootPaidCutShort : public AppRootPaidCallers {
protected:
    void SetUp() override {
        adjustEnvironment = [](app::AppRoot::Environment &environment) { environment.modelCallDeadline = 2s; };
        AppRootPaidCallers::SetUp();
    }

    // A started caller: whether it has ended, the user's stop, and what it shows once ended
    // (checked for the row's ending).
    struct Started {
        std::function<bool()> ended;
        std::function<void()> stop;
        std::shared_ptr<void> keep;  // what lives as long as the caller runs
        std::function<void(Ending)> shown = [](Ending) {};
    };

    // The task run to its end, stopped through the source it was given.
    template <class T>
    static Started running(QCoro::Task<T> task, std::shared_ptr<std::stop_source> stop) {
        auto ended = std::make_shared<bool>(false);
        auto noted = std::make_shared<QCoro::Task<void>>(noteEnd(std::move(task), ended));
        return {[ended] { return *ended; }, [stop] { stop->request_stop(); },
                std::make_shared<std::pair<decltype(noted), decltype(stop)>>(noted, stop)};
    }

    Started start(Caller caller) {
        auto stop = std::make_shared<std::stop_source>();
        switch (caller) {
        case Caller::ask: {
            // Run from the app's own intent form, as another program's ask is.
            auto *form = root->intentActionForm();
            EXPECT_TRUE(form->openIntent(QStringLiteral("AskAgentIntent")));
            form->setValue(QStringLiteral("prompt"), QStringLiteral("What is six times seven?"));
            form->run();
            return {[form] { return !form->isRunning(); }, [form] { form->close(); }, nullptr, [form](Ending end) {
                        if (end != Ending::stopped)
                            EXPECT_TRUE(form->resultValue().startsWith(QStringLiteral("AI request failed: ")))
                                << form->resultValue().toStdString();
                        form->close();
                    }};
        }
        case Caller::agentStep: {
            std::shared_ptr<agents::AutonomousAgentEngine> engine = root->agents()->makeAutonomousEngine();
            engine->start(QStringLiteral("Work out six times seven."), *agent, 5, root->context());
            const QString runId = engine->currentRun()->id();
            return {[engine] { return !engine->isRunning(); },
                    [this, engine] {
                        engine->cancel(root->context());
                        test::await(engine->quiesce());
                    },
                    engine, [this, runId](Ending) {
                        const auto run = store::liveModel<store::AutonomousAgentRun>(root->context(), runId);
                        ASSERT_TRUE(run);
                        EXPECT_EQ(run->status(), store::AutonomousAgentRunStatus::failed);
                    }};
        }
        case Caller::quickAsk:
            return running(agents::QuickAskService::ask(QStringLiteral("What is six times seven?"), *agent,
                                                        root->agents()->quickAsk, stop->get_token()),
                           stop);
        case Caller::quickChat: {
            auto chat = std::shared_ptr<desktop::QuickChatViewModel>(root->quickChat());
            chat->setDraft(QStringLiteral("What is six times seven?"));
            chat->send();
            return {[chat] { return !chat->isSending(); }, [] {}, chat};
        }
        case Caller::standingRun:
            return running(root->agents()->standing->run(standing->id(), &root->context(),
                                                         agents::StandingAgentRunner::Trigger::manual, stop->get_token()),
                           stop);
        case Caller::discussionMemory:
            // The memory step of a discussion's turn, with its own time limit.
            return running(discussion::extractFactsWithTimeout(
                               root->groupChatServices().extraction, QStringLiteral("Launch: when do we ship?"),
                               QStringLiteral("We ship in May, after the beta closes and the release notes are out, once "
                                              "the support team has walked through every open report with us."),
                               openai, 2s, stop->get_token()),
                           stop);
        case Caller::workflowStep: {
            auto thread = chatWith(openai, gpt4o);
            thread->setModeRaw(QStringLiteral("workflow"));
            thread->setDiscussionConfigJSON(
                QStringLiteral(R"([{"id":"s1","taskDescription":"Outline","dependsOn":[],"status":"pending"}])"));
            EXPECT_TRUE(root->context().save().has_value());
            auto chat = root->chats().live(thread);
            chats.push_back(chat);
            chat->setInputText(QStringLiteral("Go"));
            chat->sendMessage();
            // The chat's Stop leaves a workflow running; what stops one is the chat's work being
            // stopped, as before its deletion.
            return {[chat] { return !chat->isGenerating() && !chat->workflowOrchestrator()->isRunning(); },
                    [chat] { (void)chat->quiesce(); }, nullptr};
        }
        }
        return {};
    }

    // The row's caller, cut as the row says: the month counts what the provider billed for it.
    void expectCutShortCounted(const CutRow &row) {
        SCOPED_TRACE(row.name);
        mark();
        const int answered = provider.answers();
        provider.shapeNext({row.end == Ending::failed ? Shape::cut : Shape::held});
        Started started = start(row.caller);
        ASSERT_TRUE(test::runUntil([&] { return provider.answers() > answered; }));
        if (row.end == Ending::stopped) {
            test::spinFor(400ms);  // what was sent is read
            started.stop();
        }
        const bool ended = test::runUntil(started.ended, 30s);
        EXPECT_TRUE(ended) << "still running 30 s after the provider answered";
        if (!ended) started.stop();  // end it, so the rows after it start clean
        started.shown(row.end);
        expectAnAnswerCountedSinceMark();
        // A memory step whose first candidate failed asks the next one, which answers whole.
        if (row.caller != Caller::discussionMemory || row.end != Ending::failed) EXPECT_EQ(provider.answers(), answered + 1);
    }
};

// An ask, an agent step, a quick answer (asked by the root's services, or from the quick chat
// the panel shows), a standing agent's run, a workflow's step and a discussion's memory step that
// do not finish count what their provider reported, once.
TEST_F(AppRootPaidCutShort, ACallerCutShortCountsWhatItsProviderReported) {
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    for (const CutRow &row : {
             CutRow{"an ask at its deadline", Caller::ask, Ending::deadline},
             CutRow{"an ask stopped", Caller::ask, Ending::stopped},
             CutRow{"an ask cut mid-answer", Caller::ask, Ending::failed},
             CutRow{"an agent step at its deadline", Caller::agentStep, Ending::deadline},
             CutRow{"an agent step cancelled", Caller::agentStep, Ending::stopped},
             CutRow{"an agent step cut mid-answer", Caller::agentStep, Ending::failed},
             CutRow{"a quick answer stopped", Caller::quickAsk, Ending::stopped},
             CutRow{"a quick answer cut mid-answer", Caller::quickAsk, Ending::failed},
             CutRow{"the quick chat's answer cut mid-answer", Caller::quickChat, Ending::failed},
             CutRow{"a standing run stopped", Caller::standingRun, Ending::stopped},
             CutRow{"a standing run cut mid-answer", Caller::standingRun, Ending::failed},
             CutRow{"a standing run at its call's deadline", Caller::standingRun, Ending::deadline},
             CutRow{"a workflow step stopped with its chat's work", Caller::workflowStep, Ending::stopped},
             CutRow{"a workflow step cut mid-answer", Caller::workflowStep, Ending::failed},
             CutRow{"a discussion's memory step stopped", Caller::discussionMemory, Ending::stopped},
             CutRow{"a discussion's memory step cut mid-answer", Caller::discussionMemory, Ending::failed},
             CutRow{"a discussion's memory step at its time limit", Caller::discussionMemory, Ending::deadline},
         }) {
        expectCutShortCounted(row);
    }
    expectSpendIsBilled(std::numeric_limits<double>::infinity());
}
