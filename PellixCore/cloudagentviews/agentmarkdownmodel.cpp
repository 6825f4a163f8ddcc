/*
 * Lays agent text out as a list of blocks for QML and keeps the addresses of accepted links out of
 * the markup. agentSpanMarkup writes a token where a link stands and puts the address in a table,
 * and layout() keeps one such table for each block at the same index. A click then goes from
 * activate(), which looks the token up, to confirm(), which makes the link pending, and
 * openPending() passes it to the opener. A change of text or link colour rebuilds blocks and
 * tables together.
 */
#include "cloudagentviews/agentmarkdownmodel.h"

#include "cloudagents/agentscopy.h"

#include <QUuid>

namespace pellix::cloudagentviews {

using namespace cloudagents;

namespace {

// Escaping has to come first: done afterwards, it would also escape the inserted line break and
// show it as text.
QString escaped(const QString &text) {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return out;
}

QString blockKind(AgentMdBlock::Kind kind) {
    switch (kind) {
    case AgentMdBlock::Kind::heading: return QStringLiteral("heading");
    case AgentMdBlock::Kind::listItem: return QStringLiteral("listItem");
    case AgentMdBlock::Kind::quote: return QStringLiteral("quote");
    case AgentMdBlock::Kind::code: return QStringLiteral("code");
    // A paragraph, or a value outside the enumeration, takes the return below the switch.
    case AgentMdBlock::Kind::paragraph: break;
    }
    return QStringLiteral("paragraph");
}

}  // namespace

// Tokens carry the span's position: in text, link, text, link they end in 1 and 3. They are unique
// within one block only, so each block needs its own table.
QString agentSpanMarkup(const QList<AgentMdSpan> &spans, QHash<QString, AgentPendingLink> &links, const QColor &linkColour) {
    QString out = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const AgentMdSpan &s = spans[i];
        if (s.kind == AgentMdSpan::Kind::text) {
            QString piece = escaped(s.text);
            // Code spans ignore bold and italic. Otherwise italic is wrapped first and bold around
            // it, which keeps the tags nested when both are set.
            if (s.code) {
                piece = QStringLiteral("<tt>") + piece + QStringLiteral("</tt>");
            } else {
                if (s.italic) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
                if (s.bold) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
            }
            out += piece;
        } else if (s.tappable && s.host) {
            const QString token = QStringLiteral("pellix-agentlink://") + QString::number(i);
            links.insert(token, {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), s.url, *s.host});
            // An invalid colour leaves the style out, so the renderer picks its own. HexRgb drops
            // any alpha from the name.
            const QString style = linkColour.isValid()
                                      ? QStringLiteral(" style=\"color:%1\"").arg(linkColour.name(QColor::HexRgb))
                                      : QString();
            out += QStringLiteral("<a href=\"") + token + QStringLiteral("\"") + style + QStringLiteral("><u>") +
                   escaped(s.text) + QStringLiteral("</u></a>");
        } else {
            // A span marked tappable but without a host also ends here, as plain text.
            out += escaped(s.text == s.url ? s.text : s.text + QStringLiteral(" (") + s.url + QStringLiteral(")"));
        }
    }
    return out + QStringLiteral("</span>");
}

AgentMarkdownModel::AgentMarkdownModel(AgentsURLOpener opener, QObject *parent) : QObject(parent), m_opener(std::move(opener)) {}

void AgentMarkdownModel::setText(const QString &text) {
    // Equal text is skipped only once blocks exist. Setting an empty text on a new model therefore
    // still runs layout() and emits textChanged.
    if (text == m_text && !m_blocks.isEmpty()) return;
    m_text = text;
    layout();
}

void AgentMarkdownModel::setLinkColour(const QColor &colour) {
    if (colour == m_linkColour) return;
    m_linkColour = colour;
    layout();
}

void AgentMarkdownModel::layout() {
    m_blocks.clear();
    m_links.clear();
    for (const AgentMdBlock &b : AgentSafeMarkdown::parse(m_text)) {
        // A code block appends its empty table too; without it the indexes of m_links would no
        // longer match those of m_blocks.
        QHash<QString, AgentPendingLink> table;
        QVariantMap block{{QStringLiteral("kind"), blockKind(b.kind)}, {QStringLiteral("level"), b.level}};
        if (b.kind == AgentMdBlock::Kind::code) {
            block[QStringLiteral("code")] = b.code;
        } else {
            block[QStringLiteral("markup")] = agentSpanMarkup(b.spans, table, m_linkColour);
        }
        // Only list items get a marker: number 3 gives "3.", and an item without a number gives a
        // bullet.
        if (b.kind == AgentMdBlock::Kind::listItem)
            block[QStringLiteral("marker")] = b.number ? QString::number(*b.number) + QLatin1Char('.') : QStringLiteral("\u2022");
        block[QStringLiteral("numbered")] = b.number.has_value();
        m_blocks.append(block);
        m_links.append(std::move(table));
    }
    Q_EMIT textChanged();
}

QString AgentMarkdownModel::linkTitle() { return AgentsCopy::linkTitle(); }
QString AgentMarkdownModel::linkNote() { return AgentsCopy::linkNote(); }
QString AgentMarkdownModel::openTitle() { return AgentsCopy::linkOpen(); }
QString AgentMarkdownModel::cancelTitle() { return AgentsCopy::cancel(); }

bool AgentMarkdownModel::activate(int block, const QString &href) {
    // Both arguments come from QML, so an index outside the list or a token missing from the table
    // changes nothing.
    if (block < 0 || block >= m_links.size()) return false;
    const auto it = m_links[block].constFind(href);
    if (it == m_links[block].constEnd()) return false;
    // The link is copied, so the pending one survives a new layout that clears the tables.
    confirm(*it);
    return true;
}

void AgentMarkdownModel::confirm(AgentPendingLink link) {
    m_pending = std::move(link);
    Q_EMIT pendingChanged();
}

bool AgentMarkdownModel::openPending() {
    if (!m_pending) return false;
    // The address is copied before reset() destroys the link that holds it. pendingChanged goes
    // out before the opener runs, so the confirmation ends whether or not the address opens.
    const QString url = m_pending->url;
    m_pending.reset();
    Q_EMIT pendingChanged();
    return m_opener.open(url);
}

void AgentMarkdownModel::cancelPending() {
    if (!m_pending) return;
    m_pending.reset();
    Q_EMIT pendingChanged();
}

}  // namespace pellix::cloudagentviews
