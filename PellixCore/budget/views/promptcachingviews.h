#pragma once

#include "budget/cachingsummary.h"
#include "platform/defaults.h"

#include <QObject>
#include <QString>
#include <qqmlintegration.h>

#include <memory>

namespace pellix::budget {

// The switch for prompt caching with Anthropic, over the same defaults key the request
// builder reads.
class AnthropicCachingSettingsSection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings window")
    Q_PROPERTY(bool useCaching READ useCaching WRITE setUseCaching NOTIFY useCachingChanged)
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString switchLabel READ switchLabel CONSTANT)
    Q_PROPERTY(QString footer READ footer CONSTANT)
public:
    static inline const QString key = QStringLiteral("anthropicPromptCaching");
    static inline const QString accessibilityIdentifier = QStringLiteral("anthropicPromptCachingRow");

    explicit AnthropicCachingSettingsSection(std::shared_ptr<platform::Defaults> defaults, QObject *parent = nullptr);

    // On until the user first turns it off.
    bool useCaching() const;
    void setUseCaching(bool on);

    static QString header() { return QStringLiteral("Anthropic"); }
    static QString switchLabel() { return QStringLiteral("Use prompt caching"); }
    static QString footer();

Q_SIGNALS:
    void useCachingChanged();

private:
    std::shared_ptr<platform::Defaults> m_defaults;
};

// One line with what prompt caching saved or cost; empty when nothing was cached.
class CachingSavingsRow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the usage dashboard")
    Q_PROPERTY(bool shown READ shown CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString symbol READ symbol CONSTANT)
    Q_PROPERTY(Tone tone READ tone CONSTANT)
public:
    enum class Tone { Green, Orange };
    Q_ENUM(Tone)
    static inline const QString accessibilityIdentifier = QStringLiteral("usageCachingSavings");

    // The summary is taken once, when the row is made.
    explicit CachingSavingsRow(const CachingSummary &summary, QObject *parent = nullptr);

    const CachingSummary &summary() const { return m_summary; }
    bool shown() const { return m_summary.usedCaching(); }
    QString text() const { return m_summary.lineText(); }
    QString symbol() const { return QStringLiteral("bolt.horizontal.circle"); }
    Tone tone() const { return m_summary.savedUSD >= 0 ? Tone::Green : Tone::Orange; }

private:
    CachingSummary m_summary;
};

}  // namespace pellix::budget
