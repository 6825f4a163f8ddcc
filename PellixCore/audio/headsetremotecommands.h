#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace pellix::audio {

// The headset's and keyboard's media buttons as one press callback on the UI thread, through
// an MPRIS player on the session bus that shows the conversation's title while active. Play,
// pause and play-pause are each one press. Dropping the object deactivates it.
class HeadsetRemoteCommands : public QObject {
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");

    explicit HeadsetRemoteCommands(std::function<void()> onPress, QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QObject *parent = nullptr);
    ~HeadsetRemoteCommands() override;

    // Registers the player (once, however often called) with this title.
    void activate(const QString &title);
    void deactivate();
    bool isActive() const { return m_player != nullptr; }
    // "org.mpris.MediaPlayer2.pellix.instance<pid>": one player per process.
    static QString serviceName();

    // Called by the player on a press; posts the callback to a later turn.
    void pressed();

private:
    std::function<void()> m_onPress;
    QDBusConnection m_bus;
    QObject *m_player = nullptr;  // owns the two adaptors
};

}  // namespace pellix::audio
