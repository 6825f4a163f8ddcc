// A live discussion of 2,000 messages: how long the screen's refresh takes (its reload and the
// rows it tells the view about) beside the chat screen's list loading the same messages, and how
// long a search takes beside one case-blind pass over the same texts. Anchors run in the same
// process, so compare the pairs' medians.
#include "Pellix_Mac/chatwindow/chatmessagelistmodel.h"
#include "Pellix_Mac/discussionscreens/livediscussionviewmodel.h"

#include "discussion/groupchatorchestrator.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace pellix;

namespace {

constexpr int kMessages = 2000;

// About 2 KB of text per message, the needle in every tenth.
QString messageText(int i) {
    QString text = QStringLiteral("Agent %1 weighs the launch plan: ").arg(i % 5);
    while (text.size() < 2000) text += QStringLiteral("the budget, the timeline and the risks of each option. ");
    if (i % 10 == 0) text += QStringLiteral("Needle.");
    return text;
}

struct Discussion {
    Discussion() {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("bench.store")));
        context = std::move(*container->makeContext());
        thread = store::ChatThread::make(QStringLiteral("BENCH"), QStringLiteral("Launch"), store::fromMicroseconds(0),
                                         store::ThreadMode::agentGroup, std::nullopt);
        context->insert(thread);
        store::MessageList messages;
        for (int i = 0; i < kMessages; ++i)
            messages.append(store::ChatMessage::make(QStringLiteral("M%1").arg(i), store::MessageRole::assistant, messageText(i),
                                                     store::fromMicroseconds(qint64(i) * 1'000'000), std::nullopt,
                                                     std::nullopt, std::nullopt, QStringLiteral("Agent %1").arg(i % 5)));
        thread->setMessages(messages);
        (void)context->save();
        orchestrator = discussion::GroupChatOrchestrator::make(thread, {}, QStringLiteral("openai"), QStringLiteral("m"), 6, 0,
                                                               {}, {});
        discussionscreens::LiveDiscussionServices s;
        s.context = context.get();
        screen = std::make_unique<discussionscreens::LiveDiscussionViewModel>(shell::SelectedDiscussion{thread, orchestrator},
                                                                              std::move(s));
    }
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::ChatThread> thread;
    std::shared_ptr<discussion::GroupChatOrchestrator> orchestrator;
    std::unique_ptr<discussionscreens::LiveDiscussionViewModel> screen;
};

Discussion &discussionFixture() {
    static Discussion d;
    return d;
}

// A refresh that finds every row new: the model is emptied between iterations.
void BM_LiveRefreshAllRows(benchmark::State &state) {
    auto &d = discussionFixture();
    auto *model = d.screen->messagesModel();
    for (auto _ : state) {
        state.PauseTiming();
        model->setRows({});
        state.ResumeTiming();
        d.screen->reloadMessages();
        benchmark::DoNotOptimize(model->rowCount());
    }
}
BENCHMARK(BM_LiveRefreshAllRows)->Unit(benchmark::kMillisecond);

// The anchor: the chat screen's list loading the same messages into a fresh model.
void BM_ChatListLoadAnchor(benchmark::State &state) {
    auto &d = discussionFixture();
    const auto messages = d.thread->messages();
    for (auto _ : state) {
        chatwindow::ChatMessageListModel model;
        model.setMessages(messages);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_ChatListLoadAnchor)->Unit(benchmark::kMillisecond);

// The usual refresh: nothing changed (the poll and the end of a turn).
void BM_LiveRefreshUnchanged(benchmark::State &state) {
    auto &d = discussionFixture();
    d.screen->reloadMessages();
    for (auto _ : state) {
        d.screen->reloadMessages();
        benchmark::DoNotOptimize(d.screen->messagesModel()->rowCount());
    }
}
BENCHMARK(BM_LiveRefreshUnchanged)->Unit(benchmark::kMillisecond);

void BM_LiveSearch(benchmark::State &state) {
    auto &d = discussionFixture();
    d.screen->reloadMessages();
    d.screen->setShowSearchBar(true);
    bool flip = false;
    for (auto _ : state) {
        // A new query each time: the search runs only when the query changes.
        d.screen->setSearchQuery(flip ? QStringLiteral("NEEDLE") : QStringLiteral("needle"));
        flip = !flip;
        benchmark::DoNotOptimize(d.screen->searchResults().size());
    }
}
BENCHMARK(BM_LiveSearch)->Unit(benchmark::kMillisecond);

// The anchor: one case-blind pass over the same texts.
void BM_ContainsPassAnchor(benchmark::State &state) {
    auto &d = discussionFixture();
    QStringList texts;
    for (const auto &m : d.thread->messages()) texts << m->content();
    for (auto _ : state) {
        int hits = 0;
        for (const auto &t : texts) hits += t.contains(QStringLiteral("needle"), Qt::CaseInsensitive) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_ContainsPassAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
