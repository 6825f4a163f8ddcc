/*
 * Presents two models' replies side by side, together with the provider and model choices, the
 * judge's verdict and the thread's history. Most of it forwards to the view model; what is kept
 * here is a snapshot per side of the reply on screen, the fetched model lists and the history
 * rows. Streaming changes go through replyChanged(), which either refreshes the snapshots at once
 * or waits for a frame timer, so text is redrawn at most about once a frame. Model lists arrive
 * from coroutines that may finish late or out of order, and applyModels() sorts out which still
 * count.
 */
#include "Pellix_Mac/chatlibrary/macmodelcomparisonview.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/providernames.h"
#include "studio/modelcomparisonviewmodel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantMap>

#include <algorithm>

namespace pellix::chatlibrary {

using studio::ModelComparisonViewModel;

const std::vector<MacModelComparisonView::Provider> &MacModelComparisonView::builtInProviders() {
    // Built once, on the first call, and shared by all later ones; the order of the ids is the
    // order in which providers() lists them.
    static const std::vector<Provider> providers = [] {
        std::vector<Provider> out;
        for (const char *id : {"openai", "anthropic", "gemini", "openrouter", "ollama", "local"})
            out.push_back({QString::fromLatin1(id), store::providerDisplayName(QString::fromLatin1(id))});
        return out;
    }();
    return providers;
}

// For example, 3.26 seconds at 41.7 tokens per second reads "3.3s • 42 t/s".
QString MacModelComparisonView::statsLine(double seconds, double tokensPerSecond) {
    return QString::asprintf("%.1fs", seconds) + QStringLiteral(" • ") + QString::asprintf("%.0f", tokensPerSecond) +
           QStringLiteral(" t/s");
}

MacModelComparisonView::MacModelComparisonView(std::unique_ptr<ModelComparisonViewModel> viewModel,
                                               store::ModelContext &context, ComparisonScreenServices services,
                                               QObject *parent)
    : QObject(parent), m_viewModel(std::move(viewModel)), m_context(&context), m_services(std::move(services)) {
    std::chrono::milliseconds frame = m_services.frame;
    // A positive interval from the services wins. Otherwise it follows the primary screen: 60 Hz
    // gives 1000 / 60 = 16 ms after truncation, 144 Hz gives 6 ms. With no screen or a rate below
    // 1 it assumes 60 Hz, and the result never drops below 1 ms, as a zero interval would fire on
    // every pass of the event loop.
    if (frame.count() <= 0) {
        const QScreen *display = QGuiApplication::primaryScreen();
        const qreal hertz = display && display->refreshRate() >= 1 ? display->refreshRate() : 60.0;
        frame = std::chrono::milliseconds(std::max(1, int(1000.0 / hertz)));
    }
    m_frame.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent; the precise type keeps to the
    // millisecond.
    m_frame.setTimerType(Qt::PreciseTimer);
    m_frame.setInterval(frame);
    connect(&m_frame, &QTimer::timeout, this, &MacModelComparisonView::showReplies);

    auto *vm = m_viewModel.get();
    // The general signal may also mean that a reply started, ended or was cleared, so the
    // snapshots are checked along with it.
    connect(vm, &ModelComparisonViewModel::changed, this, [this] {
        Q_EMIT changed();
        replyChanged();
    });
    connect(vm, &ModelComparisonViewModel::verdictChanged, this, &MacModelComparisonView::changed);
    connect(vm, &ModelComparisonViewModel::response1Changed, this, &MacModelComparisonView::replyChanged);
    connect(vm, &ModelComparisonViewModel::response2Changed, this, &MacModelComparisonView::replyChanged);
    connect(&context, &store::ModelContext::didSave, this, &MacModelComparisonView::refreshHistory);
    connect(&context, &store::ModelContext::didMergeChanges, this, &MacModelComparisonView::refreshHistory);
    // Signals only report later changes, so what the view model already holds is read once here.
    refreshHistory();
    showReplies();
}

MacModelComparisonView::~MacModelComparisonView() {
    for (Side &side : m_sides)
        for (const auto &task : side.tasks) task.cancel();
    // Replies still streaming for a screen no longer shown are stopped, not left running.
    m_viewModel->disconnect(this);
    // The disconnect has to come first: a signal sent while stopping would otherwise run slots on
    // an object being destroyed.
    m_viewModel->interruptGeneration();
}

QString MacModelComparisonView::title() const {
    const auto &thread = m_viewModel->thread();
    return thread ? thread->title() : QString();
}

QVariantList MacModelComparisonView::providers() const {
    QVariantList out;
    for (const auto &p : builtInProviders())
        out.append(QVariantMap{{QStringLiteral("id"), p.id}, {QStringLiteral("name"), p.name}});
    return out;
}

QString MacModelComparisonView::provider1() const { return m_viewModel->provider1(); }
QString MacModelComparisonView::provider2() const { return m_viewModel->provider2(); }
QString MacModelComparisonView::model1() const { return m_viewModel->model1(); }
QString MacModelComparisonView::model2() const { return m_viewModel->model2(); }
void MacModelComparisonView::setModel1(const QString &id) { m_viewModel->setModel1(id); }
void MacModelComparisonView::setModel2(const QString &id) { m_viewModel->setModel2(id); }
QString MacModelComparisonView::inputText() const { return m_viewModel->inputText(); }
void MacModelComparisonView::setInputText(const QString &text) { m_viewModel->setInputText(text); }

// Side 0 is the first model, and any other value is treated as the second. Choosing the current
// provider again does nothing, not even a new fetch.
void MacModelComparisonView::setProvider(int side, const QString &id) {
    if (id == (side == 0 ? provider1() : provider2())) return;
    if (side == 0) m_viewModel->setProvider1(id);
    else m_viewModel->setProvider2(id);
    // Must follow the setter, because applyModels() compares the answer's provider with the one
    // now chosen.
    fetch(side, id);
}

void MacModelComparisonView::shown() {
    fetch(0, provider1());
    fetch(1, provider2());
}

void MacModelComparisonView::fetch(int index, const QString &providerId) {
    Side &side = m_sides[index];
    side.fetching = true;
    // Numbers the fetches per side, so that applyModels() can tell the latest from those still
    // under way.
    const quint64 number = ++side.fetches;
    Q_EMIT changed();
    // Handles of finished fetches are dropped here, so the list holds little more than the running
    // ones.
    std::erase_if(side.tasks, [](const async::TaskHandle &t) { return t.isDone(); });
    // The coroutine may outlive this object while it waits, so it captures copies of the services
    // and a guarded pointer, and touches the object only after the check at the end. Without a key
    // reader the key stays empty; without a fetcher the list does, yet applyModels() still runs
    // and ends the fetching state.
    side.tasks.push_back(async::spawnOnMain([self = QPointer<MacModelComparisonView>(this), index, providerId, number,
                                             readKey = m_services.readKey,
                                             fetchModels = m_services.fetchModels](std::stop_token stop) -> QCoro::Task<void> {
        QString key;
        if (readKey) {
            auto reading = readKey(providerId);
            key = co_await std::move(reading);
        }
        QStringList models;
        if (fetchModels) {
            auto fetching = fetchModels(providerId, key);
            models = co_await std::move(fetching);
        }
        if (stop.stop_requested() || !self) co_return;
        self->applyModels(index, providerId, number, models);
    }));
}

void MacModelComparisonView::applyModels(int index, const QString &providerId, quint64 number, const QStringList &models) {
    // A list for a provider no longer chosen would set a model that provider lacks.
    if (providerId != (index == 0 ? provider1() : provider2())) return;
    Side &side = m_sides[index];
    side.models = models;
    // Switching from A to B and back to A makes fetches 1, 2 and 3. A late answer to 1 is for the
    // right provider and its list is used, but the side goes on showing as fetching until 3
    // arrives.
    if (number == side.fetches) side.fetching = false;
    const QString current = index == 0 ? model1() : model2();
    // The current model is kept if the list has it. An empty list, as from a fetch that found
    // nothing, leaves the choice alone too.
    if (!models.isEmpty() && !models.contains(current)) {
        if (index == 0) setModel1(models.first());
        else setModel2(models.first());
    }
    Q_EMIT changed();
}

// Chooses between showing a change at once and holding it for the next frame. Text growing on a
// side that is still generating can wait; the end of all generation, a reply appearing or
// vanishing, or a finished side with new text or time cannot, since no later change might come to
// bring it to the screen.
void MacModelComparisonView::replyChanged() {
    const ModelComparisonViewModel &vm = *m_viewModel;
    bool now = !vm.isGenerating();
    for (int i = 0; i < 2 && !now; ++i) {
        const bool present = i == 0 ? vm.hasResponse1() : vm.hasResponse2();
        const bool generating = i == 0 ? vm.isGenerating1() : vm.isGenerating2();
        const QString text = i == 0 ? vm.response1Text() : vm.response2Text();
        const Shown &shown = m_sides[i].shown;
        // A reply that came or went, or a side that is done: nothing more is coming for it.
        if (present != shown.present) now = true;
        else if (!generating && (text != shown.text || (i == 0 ? vm.time1() : vm.time2()) != shown.time)) now = true;
    }
    // A running timer is left alone, so five changes within one 16 ms frame cause one redraw.
    // Restarting it each time would put the redraw off for as long as changes came faster than the
    // frame.
    if (now) showReplies();
    else if (!m_frame.isActive()) m_frame.start();
}

void MacModelComparisonView::showReplies() {
    // A direct call already shows everything that is due, so the pending frame is cancelled.
    m_frame.stop();
    const ModelComparisonViewModel &vm = *m_viewModel;
    const Shown next[2] = {{vm.hasResponse1(), vm.response1Text(), vm.time1(), vm.tokensPerSecond1()},
                           {vm.hasResponse2(), vm.response2Text(), vm.time2(), vm.tokensPerSecond2()}};
    // One signal covers both sides, and none is sent if the snapshots already match, so a call
    // without news costs no redraw.
    bool differs = false;
    for (int i = 0; i < 2; ++i) {
        Shown &shown = m_sides[i].shown;
        if (shown.present == next[i].present && shown.text == next[i].text && shown.time == next[i].time &&
            shown.speed == next[i].speed)
            continue;
        shown = next[i];
        differs = true;
    }
    if (differs) Q_EMIT repliesChanged();
}

void MacModelComparisonView::refreshHistory() {
    QVariantList rows;
    if (const auto &thread = m_viewModel->thread()) {
        store::MessageList messages = thread->messages();
        // Sorts a local copy by creation time; messages with equal times keep the order the thread
        // gave them.
        std::stable_sort(messages.begin(), messages.end(),
                         [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
        for (const auto &m : messages)
            rows.append(QVariantMap{{QStringLiteral("role"), m->roleRaw()},
                                    {QStringLiteral("isUser"), m->role() == store::MessageRole::user},
                                    {QStringLiteral("content"), m->content()}});
    }
    const QString title = this->title();
    // This runs on every save or merge of the context, whatever it concerned, so unchanged rows
    // and title must not make the views rebuild.
    if (rows == m_history && title == m_title) return;
    m_history = std::move(rows);
    m_title = title;
    Q_EMIT historyChanged();
}

bool MacModelComparisonView::showsSetup() const { return !m_viewModel->hasResponse1() && !m_viewModel->hasResponse2(); }
bool MacModelComparisonView::isGenerating() const { return m_viewModel->isGenerating(); }
bool MacModelComparisonView::isGenerating1() const { return m_viewModel->isGenerating1(); }
bool MacModelComparisonView::isGenerating2() const { return m_viewModel->isGenerating2(); }

// Judged by the reply on screen, not by the view model's latest text, so a side can be picked only
// once its text is visible. The side must be 0 or 1, as it indexes the array unchecked.
bool MacModelComparisonView::canPick(int side) const {
    const bool generating = side == 0 ? isGenerating1() : isGenerating2();
    return !generating && m_sides[side].shown.present && !m_sides[side].shown.text.isEmpty();
}

QString MacModelComparisonView::stats(int side) const {
    const Shown &shown = m_sides[side].shown;
    const bool generating = side == 0 ? isGenerating1() : isGenerating2();
    // A time of zero or less means there is nothing measured to show.
    if (generating || shown.time <= 0) return {};
    return statsLine(shown.time, shown.speed);
}

// Judging needs two replies to compare, so a single missing or empty one hides the row.
bool MacModelComparisonView::showsJudgeRow() const {
    if (isGenerating()) return false;
    for (const Side &side : m_sides)
        if (!side.shown.present || side.shown.text.isEmpty()) return false;
    return true;
}

bool MacModelComparisonView::hasVerdict() const { return m_viewModel->hasVerdict(); }
// Winner 0 stands for a tie, but only together with a verdict; 1 and 2 are the models' numbers as
// verdictLine() prints them.
bool MacModelComparisonView::verdictIsTie() const { return hasVerdict() && m_viewModel->verdictWinner() == 0; }

QString MacModelComparisonView::verdictLine() const {
    if (!hasVerdict()) return {};
    if (m_viewModel->verdictWinner() == 0) return QStringLiteral("Judge: it's a tie");
    return QStringLiteral("Judge picks Model ") + QString::number(m_viewModel->verdictWinner());
}

QString MacModelComparisonView::verdictRationale() const { return m_viewModel->verdictRationale(); }
bool MacModelComparisonView::isJudging() const { return m_viewModel->isJudging(); }
bool MacModelComparisonView::promptEnabled() const { return !isGenerating() && showsSetup(); }
bool MacModelComparisonView::canSend() const { return !inputText().trimmed().isEmpty(); }

// The button is "stop" during generation and "send" only before the first reply. Once a reply
// exists and nothing is running, there is no button at all.
QString MacModelComparisonView::inputButton() const {
    if (isGenerating()) return QStringLiteral("stop");
    if (showsSetup()) return QStringLiteral("send");
    return {};
}

void MacModelComparisonView::send() {
    m_viewModel->sendMessage(m_context);
    // Refreshed directly, so messages the call has added to the thread appear without waiting for
    // the context to report a save.
    refreshHistory();
}

void MacModelComparisonView::stop() { m_viewModel->interruptGeneration(); }
void MacModelComparisonView::judge() { m_viewModel->judge(); }

void MacModelComparisonView::pickWinner(int index) {
    m_viewModel->pickWinner(index, m_context);
    refreshHistory();
}

}  // namespace pellix::chatlibrary
