#pragma once

#include "cloudagents/agentsafemarkdown.h"
#include "cloudagentviews/agentsurlopener.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::cloudagentviews {

// A link from agent text waiting for the user's confirmation.
struct AgentPendingLink {
    QString id;  // fresh each time the text is laid out
    QString url;
    QString host;
    bool operator==(const AgentPendingLink &) const = default;
};

// One block's spans as Qt rich text that this view writes itself: every character of agent
// text escaped, only bold, italic, monospace and underline of its own, and each accepted link a
// token "pellix-agentlink://<position>" entered in the block's table. A refused link is text,
// its address in parentheses after a label that differs from it.
QString agentSpanMarkup(const QList<cloudagents::AgentMdSpan> &spans, QHash<QString, AgentPendingLink> &links,
                        const QColor &linkColour = {});

// The agent text behind AgentMarkdownView, and its link confirmation. A click on a token of
// the block's table raises the confirmation; any other click does nothing. Open hands the
// address to the opener only when the policy still accepts it.
class AgentMarkdownModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AgentsScreens")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor linkColour READ linkColour WRITE setLinkColour NOTIFY textChanged)
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY textChanged)
    Q_PROPERTY(bool hasPending READ hasPending NOTIFY pendingChanged)
    Q_PROPERTY(QString pendingHost READ pendingHost NOTIFY pendingChanged)
    Q_PROPERTY(QString pendingUrl READ pendingUrl NOTIFY pendingChanged)
    Q_PROPERTY(QString linkTitle READ linkTitle CONSTANT)
    Q_PROPERTY(QString linkNote READ linkNote CONSTANT)
    Q_PROPERTY(QString openTitle READ openTitle CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)

public:
    explicit AgentMarkdownModel(AgentsURLOpener opener, QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QColor linkColour() const { return m_linkColour; }
    void setLinkColour(const QColor &colour);
    // Each block: kind, level, marker, markup, code.
    QVariantList blocks() const { return m_blocks; }
    bool hasPending() const { return m_pending.has_value(); }
    QString pendingHost() const { return m_pending ? m_pending->host : QString(); }
    QString pendingUrl() const { return m_pending ? m_pending->url : QString(); }
    const std::optional<AgentPendingLink> &pending() const { return m_pending; }
    static QString linkTitle();
    static QString linkNote();
    static QString openTitle();
    static QString cancelTitle();

    // A link of a block was clicked; true when it raised the confirmation.
    Q_INVOKABLE bool activate(int block, const QString &href);
    // Shows the confirmation for a link from outside the text (a result's sources).
    void confirm(AgentPendingLink link);
    Q_INVOKABLE bool openPending();
    Q_INVOKABLE void cancelPending();

Q_SIGNALS:
    void textChanged();
    void pendingChanged();

private:
    void layout();

    AgentsURLOpener m_opener;
    QString m_text;
    QColor m_linkColour;
    QVariantList m_blocks;
    QList<QHash<QString, AgentPendingLink>> m_links;
    std::optional<AgentPendingLink> m_pending;
};

}  // namespace pellix::cloudagentviews
