/*
 * Answers one prompt with a model and, when asked, stores the exchange as a memory and appends it
 * to a chat. perform() goes through fixed stages: choose provider and model, check the key,
 * generate, then save. A failure before the reply exists ends the run with a text that says why.
 * After that the reply is returned whatever becomes of the saving. The helpers above it build the
 * texts, tags and messages those stages use.
 */
#include "intents/askagentintent.h"

#include "intents/intentenums.h"
#include "intents/intententities.h"
#include "store/agentnames.h"

#include "memory/memorychatactions.h"
#include "memory/memorypolicy.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"

#include <QUuid>

namespace pellix::intents {

namespace {

QString failed(const QString &why) { return QStringLiteral("AI request failed: ") + why; }
QString noKey(const QString &provider) {
    return QStringLiteral("No API key for ") + provider + QStringLiteral(". Open Pellix to configure.");
}
// The provider as Settings names it; its id only when it is none of them.
QString providerName(const IntentModelServices &services, const QString &providerId) {
    // An unset callback counts as having no custom providers.
    const auto custom = services.customProviders ? services.customProviders() : std::vector<IntentCustomProvider>{};
    const auto named = AIProviderQuery::entities({providerId}, custom);
    return named.empty() ? providerId : named.front().displayName;
}
QString memoryText(const QString &prompt, const QString &reply) {
    return QStringLiteral("Q: ") + prompt + QStringLiteral("\nA: ") + reply;
}
QStringList memoryTags() {
    QStringList tags;
    tags << QStringLiteral("shortcut") << QStringLiteral("ask");
    return tags;
}
QString chatCategory() { return QStringLiteral("chat"); }
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Tells a missing argument from an empty one: a present but empty value comes back as an empty
// string, not as nullopt.
std::optional<QString> optionalText(const IntentArguments &a, const char *name) {
    const auto it = a.constFind(QString::fromLatin1(name));
    if (it == a.cend()) return std::nullopt;
    return it->toString();
}

// The target chat by id; none when it is gone or the fetch failed.
std::shared_ptr<store::ChatThread> chatById(store::ModelContext *context, const std::optional<QString> &id) {
    if (!context || !id) return nullptr;
    return store::liveThread(*context, *id);
}

// Writes the question and the reply as two messages with a single save. The clock is in
// milliseconds and the store in microseconds, so 1700 becomes 1700000 for the question and 1700001
// for the reply; with equal times, sorting by date could not tell which came first. The reply
// carries the provider and model that were really used, not the ones requested.
void appendExchange(store::ModelContext &context, const std::shared_ptr<store::ChatThread> &thread,
                    const QString &prompt, const QString &reply, const ProviderModel &used, qint64 nowMs) {
    auto user = store::ChatMessage::make();
    user->setId(newId());
    user->setRole(store::MessageRole::user);
    user->setContent(prompt);
    user->setCreatedAt(store::fromMicroseconds(nowMs * 1000));
    auto assistant = store::ChatMessage::make();
    assistant->setId(newId());
    assistant->setRole(store::MessageRole::assistant);
    assistant->setContent(reply);
    assistant->setCreatedAt(store::fromMicroseconds(nowMs * 1000 + 1));  // after the question
    assistant->setProviderType(used.providerId);
    assistant->setProviderModel(used.model);
    assistant->setAgentName(store::actionsAgentName);
    context.insert(user);
    context.insert(assistant);
    user->setThread(thread);
    assistant->setThread(thread);
    (void)context.save();  // a failed save is ignored, as the reply is still the answer
}

}  // namespace

// A custom prompt replaces everything, even when it is empty, and the style is then ignored. A
// missing or unknown style falls back to concise.
QString AskAgentIntent::systemPrompt(const IntentArguments &arguments) {
    if (auto custom = optionalText(arguments, "customSystemPrompt")) return *custom;
    const auto style = responseStyleFromRawValue(arguments.value(QStringLiteral("style")).toString())
                           .value_or(ResponseStyleEnum::concise);
    return QStringLiteral("You are a helpful AI assistant. ") + instruction(style);
}

// The arguments and services are taken by value because the coroutine suspends, and references to
// the caller's objects might not last until it resumes.
QCoro::Task<IntentResult> AskAgentIntent::perform(IntentArguments arguments, Services services, std::stop_token stop) {
    const QString prompt = arguments.value(QStringLiteral("prompt")).toString();
    auto resolved = co_await IntentModelAccess::resolve(services.model, optionalText(arguments, "provider"),
                                                        optionalText(arguments, "modelName"), false);
    if (!resolved) co_return IntentResult::failure(failed(LocalModelUnavailableError::errorDescription()));
    const ProviderModel used = *resolved;
    auto key = co_await services.model.keyLookup(used.providerId);
    const bool keyless = IntentModelAccess::needsNoKey(services.model, used.providerId);
    // A failed lookup and an empty key are treated alike. Only a provider that needs no key goes
    // on without one.
    if (key.value_or(QString()).isEmpty() && !keyless)
        co_return IntentResult::failure(noKey(providerName(services.model, used.providerId)));

    const QString customBaseURL;
    auto answer = co_await IntentModelAccess::generate(services.model, used.providerId, used.model,
                                                       systemPrompt(arguments), prompt, customBaseURL, stop);
    if (!answer) co_return IntentResult::failure(failed(answer.error().description));
    const QString reply = *answer;
    const bool saveRequested = arguments.value(QStringLiteral("saveToMemory")).toBool();
    const auto threadId = optionalText(arguments, "thread");
    // With nothing to remember and no chat named, the run ends here without touching the store.
    if (!saveRequested && !threadId) co_return IntentResult::same(reply);

    // Null when no chat was named, when it is gone, or when there is no context. The answer is
    // still returned in each case.
    auto target = chatById(services.context.data(), threadId);
    const bool remember = memory::MemoryPolicy::mayRememberExchange(saveRequested, target.get());
    // Written before the storing starts, so it reflects what was requested and what the policy
    // allowed, not how the storing turned out.
    const QString dialog = memory::MemoryChatActions::shortcutDialog(reply, saveRequested, remember);
    if (remember && services.memory) {
        // The id is copied out before the await, so the storing does not depend on the thread
        // object.
        const std::optional<QString> targetId = target ? std::optional<QString>(target->id()) : std::nullopt;
        auto storing = IntentModelAccess::storeShortcutMemory(services.memory, memoryText(prompt, reply), memoryTags(),
                                                              chatCategory(), targetId, store::actionsAgentName,
                                                              services.context, stop);
        co_await std::move(storing);
        // The chat may have gone while the memory was stored.
        if (threadId) target = chatById(services.context.data(), threadId);
    }
    // The context is tested again because its QPointer may have become null during the await.
    // Appending does not depend on `remember`: a named chat gets the exchange even when no memory
    // is kept. Without a clock the messages are dated at the epoch.
    if (target && services.context)
        appendExchange(*services.context, target, prompt, reply, used, services.nowMs ? services.nowMs() : 0);
    co_return IntentResult{reply, dialog};
}

}  // namespace pellix::intents
