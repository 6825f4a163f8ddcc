#pragma once

#include "markdown/agentlinkpolicy.h"

#include <QList>
#include <QString>

#include <optional>

namespace pellix::cloudagents {

// One inline piece of agent text: plain text with its emphasis, or a link with the policy's verdict.
struct AgentMdSpan {
    enum class Kind { text, link };
    Kind kind = Kind::text;
    QString text;  // the text, or the link's label
    bool bold = false;
    bool italic = false;
    bool code = false;
    QString url;
    bool tappable = false;
    std::optional<QString> host;

    static AgentMdSpan plain(QString text, bool bold = false, bool italic = false, bool code = false);
    static AgentMdSpan link(QString label, QString url);  // classified here
    bool operator==(const AgentMdSpan &) const = default;
};

struct AgentMdBlock {
    enum class Kind { heading, paragraph, listItem, quote, code };
    Kind kind = Kind::paragraph;
    int level = 0;              // heading, 1 to 6
    std::optional<int> number;  // numbered list items
    QList<AgentMdSpan> spans;
    QString code;  // code blocks

    bool operator==(const AgentMdBlock &) const = default;
};

// Untrusted text written by a cloud agent, turned into a fixed set of blocks and spans. No HTML,
// no images (their alternative text stays, in brackets), links only as checked spans. Pure, any
// thread; linear in the length of the text.
namespace AgentSafeMarkdown {
QString clean(const QString &text);
QList<AgentMdBlock> parse(const QString &text);
QList<AgentMdSpan> inlineSpans(const QString &text);
QStringList hostsIn(const QString &text, int limit);
}  // namespace AgentSafeMarkdown

}  // namespace pellix::cloudagents
