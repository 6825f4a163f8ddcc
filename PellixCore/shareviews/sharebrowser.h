#pragma once

#include "share/sharelinks.h"

#include <QString>

#include <functional>

namespace pellix::shareviews {

// Opens a share link in the desktop's https handler without putting its key on a command line,
// where every local user could read it for the browser's whole life: a one-line page in a 0600
// file of a 0700 folder sends the browser on, and goes again after a minute. UI thread.
namespace ShareBrowser {
using RemoveScheduler = std::function<void(std::function<void()> job)>;
void setRemoveScheduler(RemoveScheduler scheduler);

// The pages' folder below the user's runtime folder ($XDG_RUNTIME_DIR).
QString defaultFolder();
// The page carries the canonical link rebuilt from the parsed id and key, never the text as
// given; a text that does not parse opens nothing. False when nothing was started.
bool open(const QString &linkText, const share::ShareLinks &links, const QString &folder = defaultFolder());
// Pages an earlier run left (it ended within the minute).
void removeLeftOverPages(const QString &folder = defaultFolder());
}  // namespace ShareBrowser

}  // namespace pellix::shareviews
