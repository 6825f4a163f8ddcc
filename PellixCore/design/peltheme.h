#pragma once

#include "design/pelhexset.h"
#include "design/peltokens.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QDBusConnection;
class QQmlEngine;
class QJSEngine;

namespace pellix::platform {
class Defaults;
}

namespace pellix::design {

// What the desktop says about its look, as far as it says anything.
struct PelDesktopAppearance {
    std::optional<bool> prefersDark;        // portal colour scheme; none when "no preference" or unknown
    std::optional<bool> highContrast;       // portal contrast
    std::optional<bool> animationsEnabled;  // desktop animation setting
    bool paletteDark = false;               // window colour of the application palette
};

// Application settings: "system" follows the desktop, anything else overrides it.
struct PelAppearanceSettings {
    QString colorScheme = QStringLiteral("system");       // "system", "light", "dark"
    QString increaseContrast = QStringLiteral("system");  // "system", "on", "off"
    QString reduceMotion = QStringLiteral("system");      // "system", "on", "off"
    bool reduceTransparency = false;
};

struct PelResolvedAppearance {
    bool dark;
    bool increaseContrast;
    bool reduceMotion;
    bool reduceTransparency;
    friend bool operator==(const PelResolvedAppearance &, const PelResolvedAppearance &) = default;
};

PelResolvedAppearance resolveAppearance(const PelAppearanceSettings &settings, const PelDesktopAppearance &desktop);

// Reads the desktop appearance (XDG desktop portal over D-Bus, then the palette) and reports changes.
class PelDesktopAppearanceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual PelDesktopAppearance current() const = 0;
Q_SIGNALS:
    void changed();
};

// Follows the portal on the session bus, or on the given bus.
std::unique_ptr<PelDesktopAppearanceSource> makeDesktopAppearanceSource();
std::unique_ptr<PelDesktopAppearanceSource> makeDesktopAppearanceSource(const QDBusConnection &bus);

// The appearance every Pel view draws with; QML's PelTheme.
class PelTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(bool increaseContrast READ increaseContrast NOTIFY appearanceChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY appearanceChanged)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY appearanceChanged)
    Q_PROPERTY(QString appearanceName READ appearanceName NOTIFY appearanceChanged)
    Q_PROPERTY(QString colorSchemeSetting READ colorSchemeSetting WRITE setColorSchemeSetting NOTIFY settingsChanged)
    Q_PROPERTY(QString increaseContrastSetting READ increaseContrastSetting WRITE setIncreaseContrastSetting NOTIFY settingsChanged)
    Q_PROPERTY(QString reduceMotionSetting READ reduceMotionSetting WRITE setReduceMotionSetting NOTIFY settingsChanged)
    Q_PROPERTY(bool reduceTransparencySetting READ reduceTransparencySetting WRITE setReduceTransparencySetting NOTIFY settingsChanged)
    Q_PROPERTY(QString typeSize READ typeSize WRITE setTypeSize NOTIFY typeSizeChanged)
    Q_PROPERTY(bool accessibilityTextSize READ accessibilityTextSize NOTIFY typeSizeChanged)
    Q_PROPERTY(double typeScale READ typeScale NOTIFY typeSizeChanged)

public:
    // defaults may be null (settings then live only in memory); source may be null (no desktop input).
    PelTheme(std::shared_ptr<platform::Defaults> defaults, std::unique_ptr<PelDesktopAppearanceSource> source,
             QObject *parent = nullptr);
    ~PelTheme() override;

    // The composition root installs the instance QML gets; without one QML gets a theme that
    // follows the desktop and keeps its settings in memory.
    static void provide(PelTheme *theme);
    static PelTheme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    bool dark() const { return m_resolved.dark; }
    bool increaseContrast() const { return m_resolved.increaseContrast; }
    bool reduceMotion() const { return m_resolved.reduceMotion; }
    bool reduceTransparency() const { return m_resolved.reduceTransparency; }
    QString appearanceName() const;
    std::optional<PelAppearanceName> match() const;

    QString colorSchemeSetting() const { return m_settings.colorScheme; }
    void setColorSchemeSetting(const QString &value);
    QString increaseContrastSetting() const { return m_settings.increaseContrast; }
    void setIncreaseContrastSetting(const QString &value);
    QString reduceMotionSetting() const { return m_settings.reduceMotion; }
    void setReduceMotionSetting(const QString &value);
    bool reduceTransparencySetting() const { return m_settings.reduceTransparency; }
    void setReduceTransparencySetting(bool value);

    QString typeSize() const { return typeSizeName(m_typeSize); }
    void setTypeSize(const QString &name);
    PelTypeSize typeSizeValue() const { return m_typeSize; }
    bool accessibilityTextSize() const { return isAccessibilitySize(m_typeSize); }
    double typeScale() const { return pellix::design::typeScale(m_typeSize); }

    // Resolves a colour token by name for the current appearance; unknown names are transparent.
    Q_INVOKABLE QColor color(const QString &token) const;

    static constexpr auto kColorSchemeKey = "appearance.colorScheme";
    static constexpr auto kIncreaseContrastKey = "appearance.increaseContrast";
    static constexpr auto kReduceMotionKey = "accessibility.reduceMotion";
    static constexpr auto kReduceTransparencyKey = "accessibility.reduceTransparency";
    static constexpr auto kTypeSizeKey = "appearance.textSize";

Q_SIGNALS:
    void appearanceChanged();
    void settingsChanged();
    void typeSizeChanged();

private:
    void refresh();
    void store(const char *key, const QVariant &value);
    // Adopts value for one setting: stored, announced and applied, unless it is the current one.
    template <class T>
    void changeSetting(T PelAppearanceSettings::*field, const char *key, const T &value);

    std::shared_ptr<platform::Defaults> m_defaults;
    std::unique_ptr<PelDesktopAppearanceSource> m_source;
    PelAppearanceSettings m_settings;
    PelResolvedAppearance m_resolved{false, false, false, false};
    PelTypeSize m_typeSize = PelTypeSize::large;
};

}  // namespace pellix::design
