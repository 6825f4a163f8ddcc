#include "context/chatviewmodelbase.h"

#include "providerdefaults/providerkey.h"

#include <limits>

namespace pellix::context {

QString ChatViewModelBase::compactionFailedNotice(const QString &description) {
    return ContextFitter::compactionFailedNotice(description);
}

ChatViewModelBase::ChatViewModelBase(std::shared_ptr<const platform::Clock> clock, QObject *parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : std::make_shared<platform::SystemClock>()),
      m_target(std::make_shared<Target>(*this)) {}

ChatViewModelBase::~ChatViewModelBase() = default;

// ---- Variants and branches.

void ChatViewModelBase::editAndResend(const QString &messageId, const QString &newText, store::ModelContext &context) {
    const auto t = thread();
    if (!t) return;
    const auto resend = m_variants.beginEdit(*t, messageId, newText);
    if (!resend) return;
    if (isGenerating()) interruptGeneration(context);
    setInputText(resend->text);
    setAttachments(resend->attachments);
    sendMessage(context);
}

std::optional<ChatBranching::EditTicket> ChatViewModelBase::takePendingEditTicket() {
    const auto t = thread();
    if (!t) {
        m_variants.setPendingEdit(std::nullopt);
        return std::nullopt;
    }
    return m_variants.takeTicket(*t, inputText());
}

void ChatViewModelBase::switchVariant(const QString &setId, qint64 delta, store::ModelContext &context) {
    if (isGenerating()) interruptGeneration(context);
    const auto t = thread();
    if (!t || !VariantEditor::switchVariant(*t, setId, delta, context)) return;
    setSuggestedReplies({});
}

// ---- Generation settings.

ThreadGenerationSettings ChatViewModelBase::settingsPart() const { return {thread(), customProviderIds()}; }

ChatGenerationSettings ChatViewModelBase::generationSettings() const { return settingsPart().settings(); }

void ChatViewModelBase::setGenerationSettings(const ChatGenerationSettings &settings) {
    settingsPart().setSettings(settings);
}

void ChatViewModelBase::modifyGenerationSettings(const std::function<void(ChatGenerationSettings &)> &change) {
    settingsPart().modify(change);
}

GenerationCapabilities ChatViewModelBase::generationCapabilities() const { return settingsPart().capabilities(); }

std::optional<llm::GenerationParams> ChatViewModelBase::resolvedGenerationParams(
    const QString &providerId, const std::optional<QString> &model) const {
    return settingsPart().resolvedParams(providerId, model);
}

// ---- Context fitting.

qint64 ChatViewModelBase::planningContextWindow() const {
    const auto t = thread();
    const qint64 modelWindow = defaultContextWindowForCurrentModel();
    return t ? ContextFitter::planningContextWindow(*t, modelWindow)
             : std::min(modelWindow, ContextBudget::defaultWorkingLimit);
}

ContextItem ChatViewModelBase::contextItem(const store::ChatMessage &message) const {
    return context::contextItem(message);
}

qint64 ChatViewModelBase::estimatedUsage() {
    const auto t = thread();
    return t ? m_fitter.estimatedUsage(*t) : 1;
}

QCoro::Task<ChatViewModelBase::FitResult> ChatViewModelBase::fitToContext(std::vector<llm::LLMMessage> fallback,
                                                                          QString providerId, QString model,
                                                                          QPointer<store::ModelContext> context,
                                                                          std::stop_token stop) {
    FitRequest request{thread(),
                       anchor(),
                       std::move(fallback),
                       providerId,
                       model,
                       currentClient(),
                       providers::providerAPIKey(keychain().get(), providerId),
                       defaultContextWindowForCurrentModel(),
                       resolvedGenerationParams(providerId, model),
                       [this](const store::MessageList &chosen) {
                           return requestMessages(chosen, std::numeric_limits<qint64>::max(), 4);
                       },
                       m_clock,
                       context};
    auto fitting = m_fitter.fit(std::move(request), m_target, std::move(stop));
    FitResult result = co_await std::move(fitting);
    co_return result;
}

}  // namespace pellix::context
