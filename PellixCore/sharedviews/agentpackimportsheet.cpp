/*
 * Prepares a received agent's preview for display and passes the user's single answer on to one of
 * two callbacks. The preview is taken over at construction and its lines are computed once, so the
 * text shown does not change while the sheet is open. Import and cancel both go through answer(),
 * which lets the first of them through and refuses later ones.
 */
#include "sharedviews/agentpackimportsheet.h"

#include <QVariantMap>

namespace pellix::sharedviews {

// Held and caution share a tint, so the symbol and the prefix are what tells them apart. Info
// leaves the switch and gets the neutral look at the end.
AgentPackRiskLook AgentPackRiskLook::of(share::AgentPackPreview::Severity severity) {
    switch (severity) {
    case share::AgentPackPreview::Severity::held:
        return {QStringLiteral("hand.raised.fill"), QStringLiteral("statusWarning"), QStringLiteral("Held back")};
    case share::AgentPackPreview::Severity::caution:
        return {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("statusWarning"),
                QStringLiteral("Look at this")};
    case share::AgentPackPreview::Severity::info: break;
    }
    return {QStringLiteral("info.circle"), QStringLiteral("textSecondary"), QStringLiteral("Note")};
}

// The lines are taken from m_preview because the parameter has already been moved from. This
// relies on m_preview being declared before m_lines.
AgentPackImportSheetModel::AgentPackImportSheetModel(share::AgentPackPreview preview, std::function<void()> onImport,
                                                     std::function<void()> onCancel, QObject *parent)
    : QObject(parent), m_preview(std::move(preview)), m_lines(m_preview.lines()), m_onImport(std::move(onImport)), m_onCancel(std::move(onCancel)) {}

QString AgentPackImportSheetModel::startsOn() const {
    return QStringLiteral("Starts on ") + m_preview.providerId + QStringLiteral(" \u00B7 ") + m_preview.model;
}

// The prefix puts the severity into words for a screen reader: a caution line "x" is read as "Look
// at this: x".
QVariantList agentPackRiskRows(const QList<share::AgentPackPreview::Line> &lines) {
    QVariantList out;
    for (const auto &line : lines) {
        const auto look = AgentPackRiskLook::of(line.severity);
        out.append(QVariantMap{{QStringLiteral("id"), line.id},
                               {QStringLiteral("symbol"), look.symbol},
                               {QStringLiteral("tint"), look.tint},
                               {QStringLiteral("text"), line.text},
                               {QStringLiteral("accessibleName"), look.prefix + QStringLiteral(": ") + line.text}});
    }
    return out;
}

QVariantList AgentPackImportSheetModel::lines() const { return agentPackRiskRows(m_lines); }

// The flag is set before the signal, so a press arriving from a slot or from the callback is
// refused.
bool AgentPackImportSheetModel::answer() {
    if (m_answered) return false;
    m_answered = true;
    Q_EMIT answeredChanged();
    return true;
}

void AgentPackImportSheetModel::importAgent() {
    // answer() must stand first: even without a callback the sheet then counts as answered.
    if (answer() && m_onImport) m_onImport();
}

void AgentPackImportSheetModel::cancel() {
    if (answer() && m_onCancel) m_onCancel();
}

}  // namespace pellix::sharedviews
