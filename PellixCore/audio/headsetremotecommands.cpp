#include "audio/headsetremotecommands.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

namespace pellix::audio {

namespace {

class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ no)
    Q_PROPERTY(bool CanRaise READ no)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)

public:
    explicit MprisRoot(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Pellix"); }
    QStringList none() const { return {}; }

public Q_SLOTS:
    void Raise() {}
    void Quit() {}
};

class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Rate READ one)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(double Volume READ one)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanControl READ yes)

public:
    MprisPlayer(QObject *parent, HeadsetRemoteCommands *owner, QString title)
        : QDBusAbstractAdaptor(parent), m_owner(owner), m_title(std::move(title)) {}
    QString playbackStatus() const { return QStringLiteral("Playing"); }
    QVariantMap metadata() const {
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath("/org/pellix/voice"))},
                {QStringLiteral("xesam:title"), m_title}};
    }
    double one() const { return 1; }
    qlonglong position() const { return 0; }
    bool no() const { return false; }
    bool yes() const { return true; }

public Q_SLOTS:
    void PlayPause() { press(); }
    void Play() { press(); }
    void Pause() { press(); }
    void Stop() {}
    void Next() {}
    void Previous() {}
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath &, qlonglong) {}
    void OpenUri(const QString &) {}

private:
    void press() {
        if (m_owner) m_owner->pressed();
    }
    QPointer<HeadsetRemoteCommands> m_owner;
    QString m_title;
};

}  // namespace

HeadsetRemoteCommands::HeadsetRemoteCommands(std::function<void()> onPress, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_onPress(std::move(onPress)), m_bus(std::move(bus)) {}

HeadsetRemoteCommands::~HeadsetRemoteCommands() { deactivate(); }

QString HeadsetRemoteCommands::serviceName() {
    return QStringLiteral("org.mpris.MediaPlayer2.pellix.instance%1").arg(QCoreApplication::applicationPid());
}

void HeadsetRemoteCommands::activate(const QString &title) {
    deactivate();
    m_player = new QObject(this);
    new MprisRoot(m_player);
    new MprisPlayer(m_player, this, title);
    m_bus.registerObject(objectPath, m_player);
    m_bus.registerService(serviceName());
}

void HeadsetRemoteCommands::deactivate() {
    if (!m_player) return;
    m_bus.unregisterService(serviceName());
    m_bus.unregisterObject(objectPath);
    delete m_player;
    m_player = nullptr;
}

void HeadsetRemoteCommands::pressed() {
    // The bus gets its answer at once; the press runs on a later turn, and not at all once
    // this object is gone.
    QTimer::singleShot(0, this, [this] {
        if (m_onPress) m_onPress();
    });
}

}  // namespace pellix::audio

#include "headsetremotecommands.moc"
