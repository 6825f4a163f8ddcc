#pragma once

#include "context/chatgenerationsettings.h"
#include "context/chatsettingssource.h"
#include "context/generationcapabilities.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::chatviews {

// The short label of a token count: 1M, 128K, 4.1K, 512. Every context size the chat shows is
// written with it, so the header and the chat's settings name a window alike.
QString compactTokenCount(qint64 n);

// A picker entry: its label and its value (none: unset).
struct TokenChoice {
    QString label;
    std::optional<qint64> value;
    bool operator==(const TokenChoice &) const = default;
};

// The per-chat generation controls. Every write goes straight to the chat's stored fields; the
// store saves them with its ordinary saving. The sheet keeps no state: it reads the chat on every
// refresh, so a provider or model change while it is open changes what it shows.
class ChatControls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window from its view model")
    Q_PROPERTY(QString appliesTo READ appliesTo NOTIFY changed)
    Q_PROPERTY(bool showsTemperature READ showsTemperature NOTIFY changed)
    Q_PROPERTY(double temperatureLower READ temperatureLower NOTIFY changed)
    Q_PROPERTY(double temperatureUpper READ temperatureUpper NOTIFY changed)
    Q_PROPERTY(bool temperatureSet READ temperatureSet NOTIFY changed)
    Q_PROPERTY(QString temperatureText READ temperatureText NOTIFY changed)
    Q_PROPERTY(double temperatureSliderValue READ temperatureSliderValue NOTIFY changed)
    Q_PROPERTY(bool showsTopP READ showsTopP NOTIFY changed)
    Q_PROPERTY(bool topPSet READ topPSet NOTIFY changed)
    Q_PROPERTY(QString topPText READ topPText NOTIFY changed)
    Q_PROPERTY(double topPSliderValue READ topPSliderValue NOTIFY changed)
    Q_PROPERTY(bool showsMaxTokens READ showsMaxTokens NOTIFY changed)
    Q_PROPERTY(QStringList maxTokensLabels READ maxTokensLabels NOTIFY changed)
    Q_PROPERTY(int maxTokensIndex READ maxTokensIndex NOTIFY changed)
    Q_PROPERTY(bool showsEffort READ showsEffort NOTIFY changed)
    Q_PROPERTY(QStringList effortLabels READ effortLabels CONSTANT)
    Q_PROPERTY(int effortIndex READ effortIndex NOTIFY changed)
    Q_PROPERTY(QString availabilityNote READ availabilityNote NOTIFY changed)
    Q_PROPERTY(QStringList contextLabels READ contextLabels NOTIFY changed)
    Q_PROPERTY(int contextIndex READ contextIndex NOTIFY changed)
    Q_PROPERTY(bool canReset READ canReset NOTIFY changed)

public:
    // The chat is held weakly: once it is gone the controls show and change nothing.
    explicit ChatControls(std::weak_ptr<const context::ChatSettingsSource> chat, QObject *parent = nullptr);

    static const QList<qint64> &maxTokensValues();
    static const QList<qint64> &contextWindowValues();
    static constexpr double sliderStep = 0.05;

    QString appliesTo() const;
    context::GenerationCapabilities capabilities() const;
    context::ChatGenerationSettings settings() const;

    bool showsTemperature() const { return capabilities().temperatureRange.has_value(); }
    double temperatureLower() const;
    double temperatureUpper() const;
    bool temperatureSet() const { return settings().temperature.has_value(); }
    QString temperatureText() const { return valueText(settings().temperature); }
    double temperatureSliderValue() const;
    bool showsTopP() const { return capabilities().topP; }
    bool topPSet() const { return settings().topP.has_value(); }
    QString topPText() const { return valueText(settings().topP); }
    double topPSliderValue() const { return settings().topP.value_or(neutralSliderPosition(0, 1)); }
    bool showsMaxTokens() const { return capabilities().maxTokens; }
    std::vector<TokenChoice> maxTokensChoices() const;
    QStringList maxTokensLabels() const;
    int maxTokensIndex() const;
    bool showsEffort() const { return capabilities().reasoningEffort; }
    QStringList effortLabels() const;
    int effortIndex() const;
    // Empty when nothing is missing.
    QString availabilityNote() const;
    std::vector<TokenChoice> contextWindowChoices() const;
    QStringList contextLabels() const;
    // -1 when a stored override is none of the choices.
    int contextIndex() const;
    bool canReset() const;

    static double neutralSliderPosition(double lower, double upper) { return upper > 1 ? 1.0 : (lower + upper) / 2; }
    static QString valueText(std::optional<double> value);

    Q_INVOKABLE void setTemperature(double value);
    Q_INVOKABLE void clearTemperature();
    Q_INVOKABLE void setTopP(double value);
    Q_INVOKABLE void clearTopP();
    Q_INVOKABLE void chooseMaxTokens(int index);
    Q_INVOKABLE void chooseEffort(int index);
    Q_INVOKABLE void chooseContext(int index);
    Q_INVOKABLE void resetAll();
    // The chat changed elsewhere (provider, model): read it again.
    Q_INVOKABLE void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    void modify(const std::function<void(context::ChatGenerationSettings &)> &change);
    std::shared_ptr<store::ChatThread> thread() const;
    static double snapped(double value);

    std::weak_ptr<const context::ChatSettingsSource> m_chat;
};

}  // namespace pellix::chatviews
