/*
 * Answers the settings controls from public fields that a test may change at any time, with no
 * provider or model logic behind them.
 */
#pragma once

#include "context/chatsettingssource.h"

namespace pellix::chatviews::test {

// A chat as the settings controls read it.
struct FakeChatSettings final : context::ChatSettingsSource {
    explicit FakeChatSettings(std::shared_ptr<store::ChatThread> t) : chatThread(std::move(t)) {}
    std::shared_ptr<store::ChatThread> thread() const override { return chatThread; }
    QStringList customProviderIds() const override { return customIds; }
    // Refers to the field itself, so the reference is valid only while this object lives.
    const QList<std::shared_ptr<store::CustomProvider>> &customProviders() const override { return custom; }
    qint64 defaultContextWindowForCurrentModel() const override { return defaultWindow; }

    std::shared_ptr<store::ChatThread> chatThread;
    QStringList customIds;
    QList<std::shared_ptr<store::CustomProvider>> custom;
    qint64 defaultWindow = 32000;
};

}  // namespace pellix::chatviews::test
