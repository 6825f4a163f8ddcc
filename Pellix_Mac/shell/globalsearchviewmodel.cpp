/*
 * Runs a search for a new query and turns the flat hit list into titled sections for QML. Each row
 * carries its hit's position in m_hits, and open() takes that position back to find the hit and
 * pass it to the callback. Rows and hits therefore belong together and are replaced in the same
 * setQuery() call, before changed() goes out.
 */
#include "Pellix_Mac/shell/globalsearchviewmodel.h"

#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include <QVariantMap>

namespace pellix::shell {

namespace {

using Kind = knowledge::GlobalSearchResult::Kind;

QString sectionTitle(Kind kind) {
    switch (kind) {
    case Kind::chatThread: return QStringLiteral("Chats");
    case Kind::chatMessage: return QStringLiteral("Messages");
    case Kind::agent: return QStringLiteral("Agents");
    case Kind::memory: return QStringLiteral("Memories");
    case Kind::knowledgeChunk: return QStringLiteral("Knowledge");
    }
    return {};
}

// The index counts through the whole hit list, not within a section: after three chats at 0 to 2,
// the first message row has index 3.
QVariantMap row(int index, const knowledge::GlobalSearchResult &hit) {
    QString title, detail;
    switch (hit.kind) {
    case Kind::chatThread: title = hit.title; break;
    case Kind::chatMessage:
    case Kind::agent:
        title = hit.title;
        detail = hit.snippet;
        break;
    case Kind::memory: title = hit.snippet; break;
    case Kind::knowledgeChunk:
        title = hit.sourceName + QStringLiteral(" · ") + hit.knowledgeBaseName;
        detail = hit.snippet;
        break;
    }
    return {{QStringLiteral("index"), index}, {QStringLiteral("title"), title}, {QStringLiteral("detail"), detail}};
}

}  // namespace

GlobalSearchViewModel::GlobalSearchViewModel(store::ModelContext &context, Open open, QObject *parent)
    : QObject(parent), m_context(context), m_open(std::move(open)) {}

void GlobalSearchViewModel::setQuery(const QString &query) {
    if (query == m_query) return;
    m_query = query;
    m_hits = knowledge::GlobalSearchService::search(query, m_context, limitPerCategory);
    // Counted without surrounding blanks: " a " has size 1 and leaves searched false, "ab" sets
    // it.
    m_searched = query.trimmed().size() >= 2;
    m_sections.clear();
    QVariantList rows;
    std::optional<Kind> current;
    const auto flush = [&] {
        if (current && !rows.isEmpty())
            m_sections.append(QVariantMap{{QStringLiteral("title"), sectionTitle(*current)}, {QStringLiteral("hits"), rows}});
        rows.clear();
    };
    for (size_t i = 0; i < m_hits.size(); ++i) {
        // An empty optional differs from every kind, so the first hit also lands here; flush()
        // then has nothing to add. Hits of one kind must be adjacent, as a kind that came back
        // later would start a second section.
        if (current != m_hits[i].kind) {
            flush();
            current = m_hits[i].kind;
        }
        rows.append(row(int(i), m_hits[i]));
    }
    // The last run has no following kind to close it.
    flush();
    Q_EMIT changed();
}

void GlobalSearchViewModel::clear() { setQuery(QString()); }

void GlobalSearchViewModel::open(int index) {
    if (index < 0 || size_t(index) >= m_hits.size() || !m_open) return;
    const auto &hit = m_hits[size_t(index)];
    GlobalSearchResult target;
    // The kinds are matched by number, so both enums must keep the same order.
    target.kind = GlobalSearchResult::Kind(int(hit.kind));
    target.id = hit.itemId;
    target.threadId = hit.threadId;
    m_open(target);
}

}  // namespace pellix::shell
