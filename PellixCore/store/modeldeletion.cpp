#include "store/modeldeletion.h"

#include "store/autonomousagentstep.h"
#include "store/chatmessage.h"
#include "store/modelliveness.h"

#include <QPointer>

namespace pellix::store::ModelDeletion {

namespace {

// Quiesces the owners of every subject, then deletes what is still alive by id. The context
// is held weakly across the wait: if it went away meanwhile there is nothing left to do.
template <class Model>
QCoro::Task<void> quiesceThenDelete(QStringList ids, WorkSubject::Kind kind, ModelContext &context,
                                    const StoreQuiescable *caller, OwnedWork &registry, bool withSteps) {
    QPointer<ModelContext> guard(&context);
    WorkSubjects subjects;
    for (const auto &id : ids) subjects.insert(WorkSubject{kind, id});
    QCoro::Task<void> quiesced = registry.cancelAndQuiesce(std::move(subjects), caller);
    co_await std::move(quiesced);
    if (!guard) co_return;
    for (const auto &id : ids) {
        if (withSteps) {
            FetchDescriptor<AutonomousAgentStep> steps(Predicate::equal(QStringLiteral("runId"), StoreValue(id)));
            if (auto found = guard->fetch(steps))
                for (auto &step : *found) guard->remove(step);
        }
        if (auto model = liveModel<Model>(*guard, id)) guard->remove(model);
    }
    (void)guard->save();
}

template <class Model>
QStringList idsOf(const std::vector<std::shared_ptr<Model>> &models) {
    QStringList ids;
    for (const auto &m : models)
        if (m) ids << m->id();
    return ids;
}

}  // namespace

QCoro::Task<void> deleteThread(std::shared_ptr<ChatThread> thread, ModelContext &context, OwnedWork &registry,
                               const StoreQuiescable *caller) {
    return deleteThreads({std::move(thread)}, context, registry, caller);
}

QCoro::Task<void> deleteThreads(std::vector<std::shared_ptr<ChatThread>> threads, ModelContext &context,
                                OwnedWork &registry, const StoreQuiescable *caller) {
    return quiesceThenDelete<ChatThread>(idsOf(threads), WorkSubject::Kind::thread, context, caller, registry, false);
}

QCoro::Task<void> deleteAgents(std::vector<std::shared_ptr<AgentProfile>> agents, ModelContext &context,
                               OwnedWork &registry, const StoreQuiescable *caller) {
    return quiesceThenDelete<AgentProfile>(idsOf(agents), WorkSubject::Kind::agent, context, caller, registry, false);
}

QCoro::Task<void> deleteAutonomousRuns(std::vector<std::shared_ptr<AutonomousAgentRun>> runs, ModelContext &context,
                                       OwnedWork &registry, const StoreQuiescable *caller) {
    return quiesceThenDelete<AutonomousAgentRun>(idsOf(runs), WorkSubject::Kind::run, context, caller, registry,
                                                 true);
}

std::expected<qsizetype, StoreError> removeMessagesWithoutThread(ModelContext &context) {
    // A usage row (a discussion's call, an ask) has no chat and no content either: its token
    // counts are the month's spend, and they stay wherever its discussion went.
    auto orphans = context.fetch(FetchDescriptor<ChatMessage>(
        Predicate::allOf({Predicate::isNull(QStringLiteral("thread")), Predicate::isNull(QStringLiteral("promptTokens")),
                          Predicate::isNull(QStringLiteral("completionTokens")),
                          Predicate::isNull(QStringLiteral("totalTokens"))})));
    if (!orphans) return std::unexpected(orphans.error());
    qsizetype removed = 0;
    for (const auto &message : *orphans) {
        if (!message->content().isEmpty() || !message->attachments().isEmpty()) continue;
        context.remove(message);
        ++removed;
    }
    if (removed == 0) return 0;
    if (auto saved = context.save(); !saved) return std::unexpected(saved.error());
    return removed;
}

}  // namespace pellix::store::ModelDeletion
