/*
 * Holds the chat window's rules that need no window: classifying where a reply came from, reading
 * and writing a thread's tool choices, wrapping pictures, and sharing out header width. The
 * switches keep no copy of their own; each call reads or writes the thread it is given.
 */
#include "Pellix_Mac/chatwindow/chatwindowsupport.h"

#include "lan/savedlanserver.h"

#include <algorithm>
#include <array>

namespace pellix::chatwindow {

std::optional<ReplyOriginBadge> replyOriginBadge(const std::optional<QString> &providerType) {
    if (!providerType) return std::nullopt;
    const QString id = providerType->toLower();
    // No badge is shown for an absent or empty provider, so that an unknown origin is not taken
    // for the cloud case below.
    if (id.isEmpty()) return std::nullopt;
    static const std::array<QLatin1String, 5> onDevice{QLatin1String("local"), QLatin1String("apple"),
                                                       QLatin1String("mlx"), QLatin1String("on-device"),
                                                       QLatin1String("ondevice")};
    static const std::array<QLatin1String, 4> ownServer{QLatin1String("ollama"), QLatin1String("lmstudio"),
                                                        QLatin1String("lan"), QLatin1String("custom")};
    for (const auto &known : onDevice)
        if (id == known) return ReplyOriginBadge{QStringLiteral("On device"), QStringLiteral("lock.fill")};
    // A computer paired on the network is the user's own server too, under an id of its own.
    if (std::find(ownServer.begin(), ownServer.end(), id) != ownServer.end() || lan::SavedLANServer::isProviderId(id))
        return ReplyOriginBadge{QStringLiteral("Your server"), QStringLiteral("server.rack")};
    return ReplyOriginBadge{QStringLiteral("Cloud"), QStringLiteral("cloud")};
}

bool toolsSwitchValue(const store::ChatThread &thread) { return thread.useTools().value_or(false); }

void setToolsSwitch(store::ChatThread &thread, bool on) { thread.setUseTools(on); }

bool isMCPServerEnabled(const store::ChatThread &thread, const QString &serverId) {
    return thread.enabledMCPServers().value_or(QStringList{}).contains(serverId);
}

void setMCPServerEnabled(store::ChatThread &thread, const QString &serverId, bool on) {
    // The list is copied, edited and stored whole. Switching a server off on a thread without a
    // list therefore stores an empty list.
    QStringList ids = thread.enabledMCPServers().value_or(QStringList{});
    if (on) {
        if (!ids.contains(serverId)) ids.append(serverId);
    } else {
        ids.removeAll(serverId);
    }
    thread.setEnabledMCPServers(ids);
}

QVariantMap pictureEntry(const store::ChatAttachment &attachment) {
    return {{QStringLiteral("id"), attachment.id}, {QStringLiteral("base64Data"), attachment.base64Data}};
}

store::ChatAttachment generatedImageAttachment(const QByteArray &pngBytes) {
    // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
    return store::ChatAttachment::make(QStringLiteral("generated_image.png"), QStringLiteral("image/png"),
                                       QString::fromLatin1(pngBytes.toBase64()));
}

// With room 200, chip 120, minimum 60, spacing 8 and items {30, 0, 30}, the chip takes 128 and
// leaves 72. The first item leaves 34, the zero costs nothing, and the last would need 38, so
// fitting is 2.
HeaderFit fitHeader(qreal room, qreal chipWidth, qreal chipMinimum, const QList<qreal> &optional, qreal spacing) {
    HeaderFit fit;
    if (room >= chipMinimum + spacing) {
        fit.chipWidth = std::min(chipWidth, room - spacing);
        room -= fit.chipWidth + spacing;
    }
    for (const qreal w : optional) {
        if (w > 0) room -= w + spacing;
        // Stops at the first item that does not fit, even if a later one is narrower, because
        // fitting is a count of leading items.
        if (room < 0) break;
        ++fit.fitting;
    }
    return fit;
}

}  // namespace pellix::chatwindow
