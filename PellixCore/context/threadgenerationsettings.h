#pragma once

#include "context/chatgenerationsettings.h"
#include "context/generationcapabilities.h"
#include "llm/generationparams.h"
#include "store/chatthread.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::context {

// A chat's generation settings as its thread stores them, and what of them a provider takes.
// customProviderIds are the user's own endpoints, which accept every setting. A value: make one
// when needed, it reads and writes the thread at once.
class ThreadGenerationSettings {
public:
    ThreadGenerationSettings(std::shared_ptr<store::ChatThread> thread, QStringList customProviderIds)
        : m_thread(std::move(thread)), m_customProviderIds(std::move(customProviderIds)) {}

    ChatGenerationSettings settings() const;
    void setSettings(const ChatGenerationSettings &settings);
    void modify(const std::function<void(ChatGenerationSettings &)> &change);
    // Of the thread's own provider ("openai" when unset) and model.
    GenerationCapabilities capabilities() const;
    // What a request to this provider and model carries; none when nothing applies.
    std::optional<llm::GenerationParams> resolvedParams(const QString &providerId,
                                                        const std::optional<QString> &model) const;

private:
    bool isCustomEndpoint(const QString &providerId) const { return m_customProviderIds.contains(providerId); }

    std::shared_ptr<store::ChatThread> m_thread;
    QStringList m_customProviderIds;
};

}  // namespace pellix::context
