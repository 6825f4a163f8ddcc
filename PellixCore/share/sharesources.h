#pragma once

#include "share/sharereview.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::store {
class AgentProfile;
class ChatThread;
class Persona;
}  // namespace pellix::store
namespace pellix::discussion {
struct DiscussionReport;
}

namespace pellix::share {

// What of the stored material may leave in a share link: only conversation text, names and
// counts, every list and text cut to the document limits. Main thread (they read the store);
// never fail: what still breaks a limit is the review's to report.
namespace ShareSources {
ShareReviewSource transcript(const store::ChatThread &thread);
// Nothing when the thread holds no report or its report does not decode.
std::optional<ShareReviewSource> decision(const store::ChatThread &thread);
ShareReviewSource decision(const discussion::DiscussionReport &report, const QString &title);
QString markdown(const ShareDecision &decision);
ShareReviewSource agentPack(const QList<std::shared_ptr<store::AgentProfile>> &agents,
                            const QList<std::shared_ptr<store::Persona>> &personas, const QString &name);

// Whole grapheme clusters from the start while their UTF-8 bytes stay within maxBytes.
QString byteClipped(const QString &text, qsizetype maxBytes);
// The providers whose model a pack may suggest, in order.
const QStringList &suggestableProviders();
}  // namespace ShareSources

}  // namespace pellix::share
