/*
 * Joins meetings to the rest of the application: the recorder takes recordings, the coordinator
 * works on them through the callbacks set here, and the screens are given both. The callbacks
 * reach memory, knowledge bases and the model by shared pointer, and the main context by a guarded
 * pointer that turns null when the context goes. installMeetings copies those pointers, so the
 * services must exist before it runs. Inside it the order matters: interrupted recordings are
 * closed, then the coordinator and the recorder are made over one store, then the screens over
 * both.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotvoice.h"

#include "Pellix_Mac/meetingscreens/meetingscreens.h"
#include "agents/quickaskservice.h"
#include "budget/aiconsentmanager.h"
#include "budget/cloudconsentnotice.h"
#include "knowledge/knowledgebaseservice.h"
#include "meetings/meetingrecorder.h"
#include "meetings/meetingscoordinator.h"
#include "memory/memoryextractionservice.h"
#include "memory/vectormemoryservice.h"
#include "speech/pocketsphinxengine.h"
#include "speech/speechoutputservice.h"
#include "store/agentprofile.h"
#include "store/predicate.h"
#include "store/knowledgebase.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "text/textutil.h"
#include "tools/builtincalendartools.h"
#include "tools/personaldataaccess.h"

namespace pellix::app {

namespace {

// The "Meetings" knowledge base by its exact name, made when there is none.
QString meetingsKnowledgeBase(store::ModelContext &context) {
    using store::KnowledgeBase;
    // Matches the name exactly, so a base the user has renamed is no longer found and the next
    // call makes a new one.
    const auto found = context.fetch(store::FetchDescriptor<KnowledgeBase>(
        store::Predicate::equal(QStringLiteral("name"), meetings::MeetingsCoordinator::knowledgeBaseName)));
    if (found && !found->empty()) return found->front()->id();
    auto base = KnowledgeBase::make(text::makeUUIDString(), meetings::MeetingsCoordinator::knowledgeBaseName,
                                    store::currentDate(), QStringLiteral("local"), 0, 0);
    context.insert(base);
    (void)context.save();
    return base->id();
}

// The id of the entry the fact made. An entry it merged into holds earlier text before it
// (a merge appends), so it never reads as the fact alone.
QCoro::Task<std::optional<QString>> rememberFact(std::shared_ptr<memory::VectorMemoryService> memory,
                                                 QPointer<store::ModelContext> context, chat::MemoryStoreRequest request) {
    const QString fact = request.text;
    auto storing = memory->storeDeduplicated(std::move(request), context, std::nullopt, {});
    const auto entry = co_await std::move(storing);
    // With the fact "Prefers mornings", an entry holding just that gives its id; one reading
    // "Likes tea. Prefers mornings" after a merge differs and gives nothing, so the caller gets no
    // id by which it could later forget the older text.
    if (!entry || entry->content() != fact) co_return std::nullopt;
    co_return entry->id();
}

// The arguments are taken by value so that they live in the coroutine's frame until the import
// ends, whatever becomes of the callback that started it.
QCoro::Task<void> importMeeting(std::shared_ptr<knowledge::KnowledgeBaseService> knowledge,
                                QPointer<store::ModelContext> context, QString text, QString source, QString baseId,
                                std::stop_token stop) {
    auto importing = knowledge->importTextCore(std::move(text), std::move(source), std::move(baseId), context, std::nullopt, stop);
    co_await std::move(importing);
}

}  // namespace

void AppRoot::installMeetings() {
    const QString storePath = m_container ? m_container->path() : QString();
    // An empty path or one that starts with a colon, such as ":memory:", gives nullopt;
    // "/data/main.store" is passed on as it is.
    const std::optional<QString> storeFile =
        storePath.isEmpty() || storePath.startsWith(QLatin1Char(':')) ? std::nullopt : std::optional(storePath);
    const meetings::MeetingStore store(meetings::MeetingStore::defaultDirectory(storeFile));
    // A recording a crash cut short is closed from its audio before anything lists it.
    meetings::MeetingRecorder::closeInterrupted(store);

    // A callback may run after the context is destroyed; the guarded pointer is then null, and the
    // callbacks that use the context themselves test it first.
    QPointer<store::ModelContext> context = m_context.get();
    meetings::MeetingsCoordinator::Services s;
    s.completion = [extraction = m_memory.extraction](QString provider, QString model, QString system, QString prompt) {
        return extraction->runCompletion(std::move(provider), std::move(model), std::move(system), std::move(prompt));
    };
    // Looked up at each call rather than once, so a base deleted meanwhile is made again; an empty
    // id means the context is gone.
    s.meetingsKnowledgeBase = [context]() -> QString { return context ? meetingsKnowledgeBase(*context) : QString(); };
    s.knowledgeBaseExists = [context](const QString &id) {
        return context && store::liveModel<store::KnowledgeBase>(*context, id) != nullptr;
    };
    s.importText = [knowledge = m_knowledge, context](QString text, QString source, QString baseId, std::stop_token stop) {
        return importMeeting(knowledge, context, std::move(text), std::move(source), std::move(baseId), stop);
    };
    s.removeSource = [knowledge = m_knowledge, context](const QString &source, const QString &baseId) {
        if (context) knowledge->removeDocument(source, baseId, *context);
    };
    s.remember = [memory = m_memory.memory, context](chat::MemoryStoreRequest request) {
        return rememberFact(memory, context, std::move(request));
    };
    s.forgetMemories = [memory = m_memory.memory, context](const QStringList &ids) {
        if (!context) return;
        for (const QString &id : ids) (void)memory->forget(id, *context);
    };
    auto prompter = std::make_shared<tools::FreedesktopAccessPrompter>();
    auto access = std::make_shared<tools::PersonalDataAccess>(
        m_defaults, [prompter](tools::PersonalDataKind kind, std::stop_token stop) { return prompter->ask(kind, stop); });
    auto reminders = std::make_shared<tools::BuiltInPersonalDataTools>(m_defaults, std::move(access));
    s.createReminder = [reminders](QString title, std::optional<QString> due, QString notes) {
        return reminders->createReminder(std::move(title), std::move(due), std::move(notes));
    };
    m_meetingsCoordinator = std::make_unique<meetings::MeetingsCoordinator>(store, std::move(s));

    meetings::MeetingRecorder::Dependencies r{store};
    // Utterances settle at pauses (and every 30 s), so the transcript grows while the meeting runs.
    r.makeEngine = [] { return std::make_unique<speech::PocketSphinxEngine>(true); };
    m_meetingRecorder = std::make_unique<meetings::MeetingRecorder>(std::move(r));
    // System audio holds what this app plays too: read-aloud keeps quiet while it is recorded.
    if (m_voice && m_voice->speech) {
        speech::SpeechOutputService *speech = m_voice->speech.get();
        meetings::MeetingRecorder *recorder = m_meetingRecorder.get();
        // Runs on either change, since speech may begin during a recording or a recording during
        // speech. It stops speech only when both are under way and the source is not the
        // microphone alone.
        const auto hush = [speech, recorder] {
            const auto &record = recorder->record();
            if (recorder->isRecording() && record && record->source != meetings::MeetingRecord::Source::microphone &&
                speech->isSpeaking())
                speech->stop();
        };
        // Each object is sender in one connection and receiver in the other, so Qt drops both when
        // either is destroyed and the bare pointers in the callback are not used afterwards.
        QObject::connect(speech, &speech::SpeechOutputService::isSpeakingChanged, recorder, hush);
        QObject::connect(recorder, &meetings::MeetingRecorder::changed, speech, hush);
    }

    // Bare pointers: the root owns both objects, and they have to outlive the screens.
    meetingscreens::MeetingScreens::Services screens{m_meetingsCoordinator.get(), m_meetingRecorder.get()};
    screens.summaryModel = [context, consent = m_consent]() -> std::optional<meetingscreens::SummaryModel> {
        if (!context) return std::nullopt;
        const auto agent = agents::QuickAskService::resolveDefaultAgent(*context);
        if (!agent || agent->providerId().isEmpty()) return std::nullopt;
        // Missing consent still gives a model, with the last value false, so the screens can tell
        // "not yet agreed" from "no model set".
        return meetingscreens::SummaryModel{agent->providerId(), agent->model(), consent && consent->permits(agent->providerId())};
    };
    screens.consentBody = [](const QString &providerId) {
        return budget::CloudConsentNotice(providerId, QStringLiteral("the transcript of this recording"), {}).body();
    };
    screens.agree = [consent = m_consent](const QString &providerId) {
        if (consent) budget::CloudConsentNotice(providerId, QString(), {}).agree(*consent);
    };
    m_meetingScreens = std::make_unique<meetingscreens::MeetingScreens>(std::move(screens));
}

}  // namespace pellix::app
