#pragma once

#include "context/chatbranching.h"
#include "context/chatgenerationsettings.h"
#include "context/compactionmarker.h"
#include "context/contextfitter.h"
#include "context/contextplanner.h"
#include "context/generationcapabilities.h"
#include "context/threadgenerationsettings.h"
#include "context/varianteditor.h"
#include "llm/llmclient.h"
#include "llm/llmtypes.h"
#include "platform/clock.h"
#include "platform/secretstorage.h"
#include "store/chatattachment.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::context {

// The chat view model's side of variants, generation settings and context fitting. The chat
// engine derives its ChatViewModel from this and implements the engine members; everything
// here runs on the UI thread.
class ChatViewModelBase : public QObject {
public:
    explicit ChatViewModelBase(std::shared_ptr<const platform::Clock> clock = nullptr, QObject *parent = nullptr);
    ~ChatViewModelBase() override;

    // ---- Members the chat engine provides.
    virtual std::shared_ptr<store::ChatThread> thread() const = 0;
    virtual const store::ThreadAnchor &anchor() const = 0;
    // The ids of the user's custom providers, in their order.
    virtual QStringList customProviderIds() const = 0;
    virtual bool isGenerating() const = 0;
    virtual QString inputText() const = 0;
    virtual void setInputText(const QString &text) = 0;
    virtual void setAttachments(const QList<store::ChatAttachment> &attachments) = 0;
    virtual void setSuggestedReplies(const QStringList &replies) = 0;
    virtual std::optional<QString> compactionNotice() const = 0;
    virtual void setCompactionNotice(const std::optional<QString> &notice) = 0;
    virtual CompactionState compactionState() const = 0;
    virtual void setCompactionState(const CompactionState &state) = 0;
    virtual qint64 defaultContextWindowForCurrentModel() const = 0;
    // Messages in chat order; the newest maxCount kept; attachments on the newest
    // attachmentsOnNewest only.
    virtual std::vector<llm::LLMMessage> requestMessages(const store::MessageList &messages, qint64 maxCount,
                                                         qint64 attachmentsOnNewest) const = 0;
    virtual std::shared_ptr<llm::LLMClient> currentClient() = 0;
    virtual void interruptGeneration(store::ModelContext &context) = 0;
    virtual void sendMessage(store::ModelContext &context) = 0;
    // The application's key store, as the composition root handed it down.
    virtual std::shared_ptr<platform::SecretStorage> keychain() const = 0;

    // ---- Variants and branches.
    const std::optional<ChatBranching::PendingEdit> &pendingEdit() const { return m_variants.pendingEdit(); }
    void setPendingEdit(const std::optional<ChatBranching::PendingEdit> &edit) { m_variants.setPendingEdit(edit); }
    void editAndResend(const QString &messageId, const QString &newText, store::ModelContext &context);
    void switchVariant(const QString &setId, qint64 delta, store::ModelContext &context);
    std::optional<ChatBranching::EditTicket> takePendingEditTicket();

    // ---- Generation settings.
    ChatGenerationSettings generationSettings() const;
    void setGenerationSettings(const ChatGenerationSettings &settings);
    void modifyGenerationSettings(const std::function<void(ChatGenerationSettings &)> &change);
    GenerationCapabilities generationCapabilities() const;
    std::optional<llm::GenerationParams> resolvedGenerationParams(const QString &providerId,
                                                                  const std::optional<QString> &model) const;

    // ---- Context fitting.
    using FitResult = context::FitResult;
    // stop is the generation task's token. Never fails.
    QCoro::Task<FitResult> fitToContext(std::vector<llm::LLMMessage> fallback, QString providerId, QString model,
                                        QPointer<store::ModelContext> context, std::stop_token stop);
    qint64 planningContextWindow() const;
    ContextItem contextItem(const store::ChatMessage &message) const;
    // The estimated size of the next request, from the kept per-message estimates.
    qint64 estimatedUsage();

    static constexpr const QString &unfixableNotice = ContextFitter::unfixableNotice;
    static QString compactionFailedNotice(const QString &description);

private:
    // Fitting's window on this view model, alive as long as it is.
    class Target final : public CompactionTarget {
    public:
        explicit Target(ChatViewModelBase &model) : m_model(model) {}
        void setCompactionNotice(const std::optional<QString> &notice) override { m_model.setCompactionNotice(notice); }
        void setCompactionState(const CompactionState &state) override { m_model.setCompactionState(state); }

    private:
        ChatViewModelBase &m_model;
    };
    ThreadGenerationSettings settingsPart() const;

    std::shared_ptr<const platform::Clock> m_clock;
    VariantEditor m_variants;
    ContextFitter m_fitter;
    std::shared_ptr<Target> m_target;
};

}  // namespace pellix::context
