#pragma once

#include "platform/defaults.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::widgets {

// The instruction that tells models how to write widget blocks.
namespace WidgetPrompt {
const QString &full();     // every provider but the on-device ones
const QString &compact();  // "apple", "local", "mlx"
const QString &instruction(const QString &providerId);
}  // namespace WidgetPrompt

// The per-thread switch that turns widgets off for one conversation, over the user defaults.
class ChatWidgetPreference {
public:
    static constexpr auto key = "widgets.disabledThreadIds";

    explicit ChatWidgetPreference(std::shared_ptr<platform::Defaults> defaults);

    bool isEnabled(const QString &threadId) const;
    void setEnabled(bool enabled, const QString &threadId);
    void forget(const QString &threadId) { setEnabled(true, threadId); }
    std::optional<QString> systemInstruction(const QString &threadId, const QString &providerId) const;

    // The chat engine's widget instruction hook, live over these defaults.
    std::function<std::optional<QString>(const QString &threadId, const QString &providerId)> instructionHook() const;

private:
    QStringList storedIds() const;
    std::shared_ptr<platform::Defaults> m_defaults;
};

}  // namespace pellix::widgets
