#include "budget/views/promptcachingviews.h"

namespace pellix::budget {

AnthropicCachingSettingsSection::AnthropicCachingSettingsSection(std::shared_ptr<platform::Defaults> defaults,
                                                                 QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)) {}

bool AnthropicCachingSettingsSection::useCaching() const {
    if (!m_defaults->contains(key)) return true;
    return m_defaults->value(key).toBool();
}

void AnthropicCachingSettingsSection::setUseCaching(bool on) {
    if (m_defaults->contains(key) && useCaching() == on) return;
    m_defaults->setValue(key, on);
    Q_EMIT useCachingChanged();
}

QString AnthropicCachingSettingsSection::footer() {
    return QStringLiteral(
        "Re-uses the fixed beginning of a conversation (your instructions and tools) instead of paying full price for "
        "it on every message. Your chat text and retrieved memories are never part of the saved beginning. Applies to "
        "Anthropic only, and turns itself off for a prompt that is too short to be worth saving. Saved text is held "
        "by Anthropic for a few minutes. Turn it off to send every request in full.");
}

CachingSavingsRow::CachingSavingsRow(const CachingSummary &summary, QObject *parent)
    : QObject(parent), m_summary(summary) {}

}  // namespace pellix::budget
