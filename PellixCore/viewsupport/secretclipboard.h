#pragma once

#include <QString>

#include <functional>

namespace pellix::viewsupport {

// A secret on the clipboard (a share key, a recovery phrase). UI thread only.
namespace SecretClipboard {
// Runs a clearing job 60 seconds after a copy; the event loop's timer unless a test sets one.
using ClearScheduler = std::function<void(std::function<void()> job)>;
void setClearScheduler(ClearScheduler scheduler);

// The text as text/plain with the hint that keeps it out of clipboard managers' histories, never
// on the primary selection; cleared after a minute only while the clipboard still holds it.
void copy(const QString &text);
}  // namespace SecretClipboard

}  // namespace pellix::viewsupport
