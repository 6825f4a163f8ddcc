#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace pellix::budget {
class AIConsentManager;
}

namespace pellix::shell {

// One main window's splash: the mark grows and fades in, and after two seconds either the
// cloud-AI consent or the main content follows. Consent is read once, when the splash ends.
class SplashViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *consent READ consentObject WRITE setConsentObject NOTIFY consentChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY phaseChanged)
    Q_PROPERTY(bool showConsent READ showConsent NOTIFY phaseChanged)
    Q_PROPERTY(double size READ size NOTIFY markChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY markChanged)
    Q_PROPERTY(int splashMs READ splashMs WRITE setSplashMs NOTIFY timingChanged)
    Q_PROPERTY(int growMs READ growMs CONSTANT)

public:
    static constexpr int defaultSplashMs = 2000;
    static constexpr int defaultGrowMs = 1200;

    explicit SplashViewModel(QObject *parent = nullptr);

    void setConsent(budget::AIConsentManager *consent);
    QObject *consentObject() const;
    void setConsentObject(QObject *consent);

    bool isActive() const { return m_isActive; }
    bool showConsent() const { return m_showConsent; }
    double size() const { return m_size; }
    double opacity() const { return m_opacity; }
    int splashMs() const { return m_splashMs; }
    void setSplashMs(int ms);
    int growMs() const { return defaultGrowMs; }

    // The splash is on screen: grow the mark, schedule its end. Later calls do nothing.
    Q_INVOKABLE void start();
    // The consent view's buttons; "I Understand & Agree" records consent first.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();

Q_SIGNALS:
    void consentChanged();
    void phaseChanged();
    void markChanged();
    void timingChanged();

private:
    void finish();

    QPointer<budget::AIConsentManager> m_consent;
    bool m_started = false;
    bool m_isActive = false;
    bool m_showConsent = false;
    double m_size = 0.8;
    double m_opacity = 0.5;
    int m_splashMs = defaultSplashMs;
    QTimer m_timer;
};

// The cloud-AI consent shown at first run: each cloud provider and where its messages go.
class AIConsentViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    Q_PROPERTY(QString acceptTitle READ acceptTitle CONSTANT)
    Q_PROPERTY(QString declineTitle READ declineTitle CONSTANT)
public:
    using QObject::QObject;
    static QString title();
    static QString message();
    static QVariantList providers();
    static QString acceptTitle() { return QStringLiteral("I Understand & Agree"); }
    static QString declineTitle() { return QStringLiteral("Not Now"); }
};

}  // namespace pellix::shell
