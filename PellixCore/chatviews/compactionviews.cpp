/*
 * Stores the compaction state and builds its two texts. Each setter emits the shared changed()
 * only when setIfChanged reports a new value, so setting the same value again wakes no binding.
 */
#include "chatviews/compactionviews.h"

#include "viewsupport/setifchanged.h"

namespace pellix::chatviews {

void CompactionViews::setRunning(bool running) {
    if (viewsupport::setIfChanged(m_running, running)) Q_EMIT changed();
}

void CompactionViews::setModel(const QString &model) {
    if (viewsupport::setIfChanged(m_model, model)) Q_EMIT changed();
}

void CompactionViews::setMessageCount(int count) {
    if (viewsupport::setIfChanged(m_messageCount, count)) Q_EMIT changed();
}

void CompactionViews::setNotice(const std::optional<QString> &notice) {
    if (viewsupport::setIfChanged(m_notice, notice)) Q_EMIT changed();
}

// The model goes in last, so a "%1" inside its name is not taken for a placeholder.
QString CompactionViews::runningText(int messageCount, const QString &model) {
    return QStringLiteral("Summarising %1 earlier messages with %2\u2026").arg(messageCount).arg(model);
}

QString CompactionViews::markerSubtitle(int coveredCount, const QString &model) {
    return QStringLiteral("%1 messages above \u2022 %2").arg(coveredCount).arg(model);
}

}  // namespace pellix::chatviews
