#pragma once

#include "share/sharelinks.h"
#include "viewsupport/secretclipboard.h"

#include <QString>

#include <functional>
#include <optional>

namespace pellix::shareviews {

// The clipboard and the link, for the share screens. UI thread only.
namespace ShareSystem {
// Runs a clearing job 60 seconds after a copy; the event loop's timer unless a test sets one.
using ClearScheduler = viewsupport::SecretClipboard::ClearScheduler;
void setClearScheduler(ClearScheduler scheduler);

// The text as text/plain with the hint that keeps it out of clipboard managers' histories, never
// on the primary selection; cleared after a minute only while the clipboard still holds it.
void copy(const QString &text);
// The clipboard's plain text as it stands, read only when asked.
std::optional<QString> pasted();
// The canonical link without its fragment; none when the text is no share link.
std::optional<QString> withoutKey(const QString &link, const share::ShareLinks &links);
}  // namespace ShareSystem

}  // namespace pellix::shareviews
