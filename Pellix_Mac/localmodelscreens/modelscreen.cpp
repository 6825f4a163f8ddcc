/*
 * Holds the state a model screen shows and signals a change only when what is shown differs from
 * before. A subclass feeds it through setSummary() and setDiskBytes() and supplies the catalogue
 * rows and the disk job. measure() takes that job on the main thread, runs it on the pool and
 * applies its answer back on the main thread.
 */
#include "Pellix_Mac/localmodelscreens/modelscreen.h"

#include "Pellix_Mac/localmodelscreens/modelscreencopy.h"
#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "local/bytecountformat.h"

#include <QPointer>

namespace pellix::localmodelscreens {

// No rows are built here, as rebuildCatalogue() is pure virtual: the subclass makes the first
// build. The disk text starts as that of 0 bytes, so a first setDiskBytes(0) signals nothing.
ModelScreen::ModelScreen(QByteArrayList catalogueRoles, QStringList categoryRaws, QStringList chipEmoji, QObject *parent)
    : QObject(parent), m_catalogue(std::make_unique<chatviews::RowsModel>(std::move(catalogueRoles))),
      m_raws(std::move(categoryRaws)), m_emoji(std::move(chipEmoji)), m_diskUsage(local::ByteCountFormat::file(0)) {}

ModelScreen::~ModelScreen() = default;

QString ModelScreen::summaryText() const { return ModelScreenCopy::summary(m_readyIds.size(), m_total); }

QVariantList ModelScreen::chips() const {
    QVariantList list{QVariantMap{{QStringLiteral("raw"), QString()},
                                  {QStringLiteral("label"), QStringLiteral("All")},
                                  {QStringLiteral("emoji"), QString()},
                                  {QStringLiteral("title"), QStringLiteral("All")},
                                  {QStringLiteral("selected"), m_selected.isEmpty()}}};
    for (qsizetype i = 0; i < m_raws.size(); ++i)
        list.append(QVariantMap{{QStringLiteral("raw"), m_raws[i]},
                                {QStringLiteral("label"), m_emoji.value(i) + QLatin1Char(' ') + m_raws[i]},
                                {QStringLiteral("emoji"), m_emoji.value(i)},
                                {QStringLiteral("title"), m_raws[i]},
                                {QStringLiteral("selected"), m_selected == m_raws[i]}});
    return list;
}

void ModelScreen::selectCategory(const QString &raw) {
    if (!raw.isEmpty() && !m_raws.contains(raw)) return;
    if (raw == m_selected) return;
    m_selected = raw;
    // Before the signal, so that its listeners find the new rows.
    rebuildCatalogue();
    Q_EMIT filterChanged();
}

void ModelScreen::setSummary(QStringList readyIds, int total) {
    if (readyIds == m_readyIds && total == m_total) return;
    m_readyIds = std::move(readyIds);
    m_total = total;
    Q_EMIT summaryChanged();
}

void ModelScreen::setDiskBytes(qint64 bytes) {
    const QString text = local::ByteCountFormat::file(bytes);
    // Compared as text: a change of bytes too small to show signals nothing.
    if (text == m_diskUsage) return;
    m_diskUsage = text;
    Q_EMIT summaryChanged();
}

void ModelScreen::measure() {
    if (m_measuring) {
        // However many calls come during a walk, one more walk follows it.
        m_measureAgain = true;
        return;
    }
    m_measuring = true;
    QPointer<ModelScreen> self(this);
    async::spawnOnMain([self, walk = measurement()](std::stop_token) -> QCoro::Task<void> {
        auto walking = async::onPool<std::function<void()>>(walk);
        const std::function<void()> apply = co_await std::move(walking);
        // The screen may have gone while the walk ran.
        if (!self) co_return;
        // Cleared before the measure() below, which would otherwise only set m_measureAgain once
        // more.
        self->m_measuring = false;
        apply();
        if (std::exchange(self->m_measureAgain, false)) self->measure();
    });
}

}  // namespace pellix::localmodelscreens
