#pragma once

#include "store/chatattachment.h"
#include "store/chatthread.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QList>
#include <QVariantMap>

#include <optional>

namespace pellix::chatwindow {

// Where a reply was computed, as the capsule beside the model name shows it.
struct ReplyOriginBadge {
    QString label;
    QString systemImage;
    bool operator==(const ReplyOriginBadge &) const = default;
};
// Exact ids only (lower-cased): "custom-x" is a cloud provider like any other unknown id.
std::optional<ReplyOriginBadge> replyOriginBadge(const std::optional<QString> &providerType);

// The "Enable Tools (Legacy)" switch: an absent choice reads as off; writing sets it for good.
bool toolsSwitchValue(const store::ChatThread &thread);
void setToolsSwitch(store::ChatThread &thread, bool on);

// One server's switch of the tools menu over the thread's list (absent = empty): on appends
// the id once, off removes every occurrence.
bool isMCPServerEnabled(const store::ChatThread &thread, const QString &serverId);
void setMCPServerEnabled(store::ChatThread &thread, const QString &serverId, bool on);

// One picture as the rows' QML shows it: {id, base64Data}.
QVariantMap pictureEntry(const store::ChatAttachment &attachment);

// A picture generated from the composer, as a pending attachment of the next message.
store::ChatAttachment generatedImageAttachment(const QByteArray &pngBytes);

// The chat header after the title's floor and the More button: room is what is left. The model
// chip comes first, at its width or shrunk down to its minimum (chipWidth 0: it does not fit and
// is chosen from the More menu); then the optional items, in order, while each fits with its
// spacing (a width of 0 is an item not offered and costs nothing). The rest go to the More menu.
struct HeaderFit {
    qreal chipWidth = 0;
    int fitting = 0;
    bool operator==(const HeaderFit &) const = default;
};
HeaderFit fitHeader(qreal room, qreal chipWidth, qreal chipMinimum, const QList<qreal> &optional, qreal spacing);

}  // namespace pellix::chatwindow
