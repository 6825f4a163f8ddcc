#include "design/peltheme.h"

#include "platform/defaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQmlEngine>

namespace pellix::design {

namespace {

bool chooseFlag(const QString &setting, std::optional<bool> desktop) {
    if (setting == u"on")
        return true;
    if (setting == u"off")
        return false;
    return desktop.value_or(false);
}

}  // namespace

PelResolvedAppearance resolveAppearance(const PelAppearanceSettings &settings, const PelDesktopAppearance &desktop) {
    bool dark;
    if (settings.colorScheme == u"dark")
        dark = true;
    else if (settings.colorScheme == u"light")
        dark = false;
    else
        dark = desktop.prefersDark.value_or(desktop.paletteDark);
    const bool contrast = chooseFlag(settings.increaseContrast, desktop.highContrast);
    std::optional<bool> desktopReduce;
    if (desktop.animationsEnabled)
        desktopReduce = !*desktop.animationsEnabled;
    const bool reduceMotion = chooseFlag(settings.reduceMotion, desktopReduce);
    return {dark, contrast, reduceMotion, settings.reduceTransparency};
}

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kPortalInterface = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceNamespace = "org.freedesktop.appearance";
constexpr auto kGnomeInterfaceNamespace = "org.gnome.desktop.interface";

QVariant unwrap(QVariant v) {
    while (v.canConvert<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}

// The XDG desktop portal's Settings interface, read once and then followed by its signal;
// the application palette answers when the portal says nothing.
class PortalAppearanceSource final : public PelDesktopAppearanceSource {
    Q_OBJECT
public:
    explicit PortalAppearanceSource(const QDBusConnection &bus) : m_bus(bus) {
        readPalette();
        if (qApp)
            qApp->installEventFilter(this);
        if (!m_bus.isConnected())
            return;
        m_bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                    QString::fromLatin1(kPortalInterface), QStringLiteral("SettingChanged"), QStringLiteral("ssv"), this,
                    SLOT(onSettingChanged(QDBusMessage)));
        read(kAppearanceNamespace, "color-scheme");
        read(kAppearanceNamespace, "contrast");
        read(kGnomeInterfaceNamespace, "enable-animations");
    }

    PelDesktopAppearance current() const override { return m_state; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
            if (readPalette())
                Q_EMIT changed();
        }
        return false;
    }

public Q_SLOTS:
    // Public and taking the whole message: the forms Qt D-Bus hooks a signal to reliably.
    void onSettingChanged(const QDBusMessage &message) {
        const auto args = message.arguments();
        if (args.size() == 3)
            apply(args[0].toString(), args[1].toString(), unwrap(args[2]));
    }

private:
    bool readPalette() {
        auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (!gui)
            return false;
        const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        if (dark == m_state.paletteDark)
            return false;
        m_state.paletteDark = dark;
        return true;
    }

    void read(const char *ns, const char *key) {
        auto msg = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                  QString::fromLatin1(kPortalInterface), QStringLiteral("Read"));
        msg << QString::fromLatin1(ns) << QString::fromLatin1(key);
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg, 2000), this);
        const QString nsName = QString::fromLatin1(ns), keyName = QString::fromLatin1(key);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, nsName, keyName](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            QDBusPendingReply<QVariant> reply = *w;
            if (reply.isError())
                return;  // no portal, or it does not know the key: keep the fallback
            apply(nsName, keyName, unwrap(reply.value()));
        });
    }

    void apply(const QString &ns, const QString &key, const QVariant &value) {
        PelDesktopAppearance next = m_state;
        if (ns == QLatin1String(kAppearanceNamespace) && key == u"color-scheme") {
            const uint scheme = value.toUInt();  // 0 no preference, 1 dark, 2 light
            next.prefersDark = scheme == 1 ? std::optional(true) : scheme == 2 ? std::optional(false) : std::nullopt;
        } else if (ns == QLatin1String(kAppearanceNamespace) && key == u"contrast") {
            next.highContrast = value.toUInt() == 1;
        } else if (ns == QLatin1String(kGnomeInterfaceNamespace) && key == u"enable-animations") {
            next.animationsEnabled = value.toBool();
        } else {
            return;
        }
        if (next.prefersDark == m_state.prefersDark && next.highContrast == m_state.highContrast &&
            next.animationsEnabled == m_state.animationsEnabled)
            return;
        m_state = next;
        Q_EMIT changed();
    }

    QDBusConnection m_bus;
    PelDesktopAppearance m_state;
};

QPointer<PelTheme> &providedTheme() {
    static QPointer<PelTheme> theme;
    return theme;
}

}  // namespace

std::unique_ptr<PelDesktopAppearanceSource> makeDesktopAppearanceSource() {
    return makeDesktopAppearanceSource(QDBusConnection::sessionBus());
}

std::unique_ptr<PelDesktopAppearanceSource> makeDesktopAppearanceSource(const QDBusConnection &bus) {
    return std::make_unique<PortalAppearanceSource>(bus);
}

PelTheme::PelTheme(std::shared_ptr<platform::Defaults> defaults, std::unique_ptr<PelDesktopAppearanceSource> source,
                   QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_source(std::move(source)) {
    if (m_defaults) {
        auto pick = [&](const char *key, QStringList allowed, QString &into) {
            const QString v = m_defaults->stringValue(QString::fromLatin1(key));
            if (allowed.contains(v))
                into = v;
        };
        pick(kColorSchemeKey, {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")},
             m_settings.colorScheme);
        const QStringList flag{QStringLiteral("system"), QStringLiteral("on"), QStringLiteral("off")};
        pick(kIncreaseContrastKey, flag, m_settings.increaseContrast);
        pick(kReduceMotionKey, flag, m_settings.reduceMotion);
        m_settings.reduceTransparency = m_defaults->boolValue(QString::fromLatin1(kReduceTransparencyKey), false);
        if (auto size = typeSizeFromName(m_defaults->stringValue(QString::fromLatin1(kTypeSizeKey))))
            m_typeSize = *size;
    }
    if (m_source)
        connect(m_source.get(), &PelDesktopAppearanceSource::changed, this, &PelTheme::refresh);
    m_resolved = resolveAppearance(m_settings, m_source ? m_source->current() : PelDesktopAppearance{});
}

PelTheme::~PelTheme() = default;

void PelTheme::provide(PelTheme *theme) {
    providedTheme() = theme;
}

PelTheme *PelTheme::create(QQmlEngine *, QJSEngine *) {
    if (PelTheme *theme = providedTheme()) {
        QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
        return theme;
    }
    return new PelTheme(nullptr, makeDesktopAppearanceSource());
}

QString PelTheme::appearanceName() const {
    switch (*match()) {
    case PelAppearanceName::aqua: return QStringLiteral("light");
    case PelAppearanceName::darkAqua: return QStringLiteral("dark");
    case PelAppearanceName::accessibilityHighContrastAqua: return QStringLiteral("highContrastLight");
    case PelAppearanceName::accessibilityHighContrastDarkAqua: return QStringLiteral("highContrastDark");
    }
    return {};
}

std::optional<PelAppearanceName> PelTheme::match() const {
    return bestMatch(m_resolved.dark, m_resolved.increaseContrast);
}

QColor PelTheme::color(const QString &token) const {
    const auto m = match();
#define PEL_TOKEN_CASE(token_, path, l, d, hl, hd, la, da, hla, hda) \
    if (token == QLatin1String(#token_))                              \
        return PelHexSet::token_.resolve(m);
    PEL_COLOR_TOKENS(PEL_TOKEN_CASE)
#undef PEL_TOKEN_CASE
    return QColor(Qt::transparent);
}

void PelTheme::refresh() {
    const auto next = resolveAppearance(m_settings, m_source ? m_source->current() : PelDesktopAppearance{});
    if (next == m_resolved)
        return;
    m_resolved = next;
    Q_EMIT appearanceChanged();
}

void PelTheme::store(const char *key, const QVariant &value) {
    if (m_defaults)
        m_defaults->setValue(QString::fromLatin1(key), value);
}

namespace {
bool validFlag(const QString &v) {
    return v == u"system" || v == u"on" || v == u"off";
}
}  // namespace

template <class T>
void PelTheme::changeSetting(T PelAppearanceSettings::*field, const char *key, const T &value) {
    if (value == m_settings.*field)
        return;
    m_settings.*field = value;
    store(key, value);
    Q_EMIT settingsChanged();
    refresh();
}

void PelTheme::setColorSchemeSetting(const QString &value) {
    if (value != u"system" && value != u"light" && value != u"dark")
        return;
    changeSetting(&PelAppearanceSettings::colorScheme, kColorSchemeKey, value);
}

void PelTheme::setIncreaseContrastSetting(const QString &value) {
    if (!validFlag(value))
        return;
    changeSetting(&PelAppearanceSettings::increaseContrast, kIncreaseContrastKey, value);
}

void PelTheme::setReduceMotionSetting(const QString &value) {
    if (!validFlag(value))
        return;
    changeSetting(&PelAppearanceSettings::reduceMotion, kReduceMotionKey, value);
}

void PelTheme::setReduceTransparencySetting(bool value) {
    changeSetting(&PelAppearanceSettings::reduceTransparency, kReduceTransparencyKey, value);
}

void PelTheme::setTypeSize(const QString &name) {
    const auto size = typeSizeFromName(name);
    if (!size || *size == m_typeSize)
        return;
    m_typeSize = *size;
    store(kTypeSizeKey, name);
    Q_EMIT typeSizeChanged();
}

}  // namespace pellix::design

#include "peltheme.moc"
