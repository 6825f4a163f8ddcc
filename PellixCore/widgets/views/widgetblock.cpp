/*
 * Turns a raw widget block into the properties its view shows, and copies or saves its data and
 * image. A change of the text or of the enabled flag runs update(), which takes the parsed outcome
 * from a process-wide cache guarded by a mutex and keeps it as a spec or as a fallback. The
 * getters derive their answers from that state, and changed() is emitted once it is complete. The
 * CSV, the menu and the share titles need a spec and are empty for a fallback.
 */
#include "widgets/views/widgetblock.h"

#include "viewsupport/setifchanged.h"
#include "widgets/views/widgetchartlayout.h"
#include "widgets/views/widgetexport.h"
#include "widgets/widgetpalette.h"

#include <QCache>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMutex>
#include <QQuickItem>
#include <QSaveFile>
#include <QUrl>

#include <atomic>

namespace pellix::widgets {

namespace {

struct WidgetOutcomeBox {
    WidgetOutcome outcome;
};

// Each entry is inserted at the default cost of 1, so the limit is a number of blocks, and the
// least recently used one goes first. Even a lookup changes that order, so reads need the mutex
// too.
struct OutcomeCache {
    QMutex mutex;
    QCache<QString, WidgetOutcomeBox> cache{WidgetBlock::cacheLimit};
};

// Beside the cache, not in it: g++ 12 takes an increment inside the function's static for a
// write past its end.
std::atomic<int> parses{0};

OutcomeCache &outcomeCache() {
    static OutcomeCache c;
    return c;
}

// QSaveFile writes to a temporary file and replaces the target on commit. After a failed open or a
// short write commit is not reached, and an existing file keeps its content.
bool writeFile(const QUrl &file, const QByteArray &bytes) {
    if (!file.isLocalFile()) return false;
    QSaveFile out(file.toLocalFile());
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

}  // namespace

WidgetBlock::WidgetBlock(QObject *parent) : QObject(parent) {}

WidgetOutcome WidgetBlock::outcome(const QString &raw) {
    auto &c = outcomeCache();
    {
        QMutexLocker lock(&c.mutex);
        // The outcome is copied while the lock is held, because the cache owns the box and a later
        // insert may delete it.
        if (const WidgetOutcomeBox *box = c.cache.object(raw)) return box->outcome;
    }
    // Parsed outside the lock: two threads may parse one block at once, with the same result.
    WidgetOutcome computed = WidgetParser::parse(raw);
    // Counts real parses: cache hits leave it alone, and two threads parsing the same block add
    // two.
    ++parses;
    QMutexLocker lock(&c.mutex);
    // The cache takes ownership of the box and deletes one already stored under the same key.
    c.cache.insert(raw, new WidgetOutcomeBox{computed});
    return computed;
}

int WidgetBlock::parseCount() { return parses.load(); }

void WidgetBlock::resetCache() {
    auto &c = outcomeCache();
    QMutexLocker lock(&c.mutex);
    c.cache.clear();
    parses = 0;
}

void WidgetBlock::setRaw(const QString &raw) {
    if (viewsupport::setIfChanged(m_raw, raw)) update();
}

void WidgetBlock::setEnabled(bool enabled) {
    if (viewsupport::setIfChanged(m_enabled, enabled)) update();
}

void WidgetBlock::update() {
    // Cleared first, so that a block turning from card to fallback, or back, leaves nothing of its
    // former state behind.
    m_spec.reset();
    m_fallback.reset();
    m_table = {};
    if (!m_enabled) {
        // Not read as JSON, and the cache is left alone.
        m_fallback = WidgetFallback{QString::fromUtf8(disabledReason), std::nullopt,
                                    WidgetParser::plainText(WidgetParser::typeAndBody(m_raw).body)};
    } else {
        WidgetOutcome o = outcome(m_raw);
        if (auto *s = std::get_if<WidgetSpecOutcome>(&o)) {
            m_spec = s->spec;
        } else {
            m_fallback = std::get<WidgetFallback>(o);
        }
    }
    // A spec's table is filled for charts too, not just for table widgets. A fallback without a
    // table leaves it empty.
    if (m_spec) m_table = m_spec->tableData();
    else if (m_fallback && m_fallback->table) m_table = *m_fallback->table;
    Q_EMIT changed();
}

QString WidgetBlock::content() const {
    if (!m_spec) return {};
    if (std::holds_alternative<WidgetSpec::TableData>(m_spec->content)) return QStringLiteral("table");
    if (std::holds_alternative<WidgetSpec::Stats>(m_spec->content)) return QStringLiteral("stats");
    // Whatever is neither a table nor stats counts as a chart.
    return QStringLiteral("chart");
}

QVariantList WidgetBlock::tableRows() const {
    QVariantList out;
    for (const QStringList &row : m_table.rows) out << QVariant(row);
    return out;
}

QStringList WidgetBlock::tableRowLabels() const {
    QStringList out;
    for (const QStringList &row : m_table.rows) out << WidgetTableView::rowLabel(m_table.columns, row);
    return out;
}

QVariantList WidgetBlock::stats() const {
    QVariantList out;
    const auto *s = m_spec ? std::get_if<WidgetSpec::Stats>(&m_spec->content) : nullptr;
    if (!s) return out;
    for (const auto &stat : s->stats) {
        // Joins the parts for reading aloud: label Sales, value 5, unit M and delta +2 give
        // "Sales: 5 M, +2". Missing parts leave out their separators as well.
        QString spoken = stat.label + QStringLiteral(": ") + stat.value;
        if (stat.unit) spoken += u' ' + *stat.unit;
        if (stat.delta) spoken += QStringLiteral(", ") + *stat.delta;
        out << QVariantMap{{QStringLiteral("label"), stat.label},
                           {QStringLiteral("value"), stat.value},
                           {QStringLiteral("unit"), stat.unit.value_or(QString())},
                           {QStringLiteral("hasUnit"), stat.unit.has_value()},
                           {QStringLiteral("delta"), stat.delta.value_or(QString())},
                           {QStringLiteral("hasDelta"), stat.delta.has_value()},
                           {QStringLiteral("spoken"), spoken}};
    }
    return out;
}

QStringList WidgetBlock::menuItems() const {
    if (!m_spec) return {};
    QStringList items;
    if (content() == u"chart") items << QStringLiteral("Copy as image") << QStringLiteral("Save image\u2026");
    items << QStringLiteral("Copy data (CSV)") << QStringLiteral("Save data (CSV)\u2026");
    return items;
}

QString WidgetBlock::imageShareTitle() const {
    if (!m_spec) return {};
    return m_spec->title.value_or(m_spec->kindDescription());
}

QString WidgetBlock::csvShareTitle() const { return m_spec ? imageShareTitle() + QStringLiteral(" data") : QString(); }

void WidgetBlock::copyCsv() const {
    if (!m_spec) return;
    QGuiApplication::clipboard()->setText(m_spec->csv());
}

// Without a spec this returns false before the file is touched.
bool WidgetBlock::saveCsv(const QUrl &file) const { return m_spec && writeFile(file, m_spec->csv().toUtf8()); }

void WidgetBlock::copyImage(QQuickItem *host, bool dark) const {
    WidgetExport::pngData(host, this, dark, [](std::optional<QByteArray> png) {
        if (!png) return;  // the clipboard is left as it was
        // Not freed here: the clipboard takes ownership of the data in setMimeData().
        auto *data = new QMimeData;
        data->setData(QStringLiteral("image/png"), *png);
        QGuiApplication::clipboard()->setMimeData(data);
    });
}

void WidgetBlock::saveImage(QQuickItem *host, const QUrl &file, bool dark) const {
    // Guards against the block being gone when the callback runs. The file is written either way;
    // just the signal is skipped.
    QPointer<const WidgetBlock> self(this);
    WidgetExport::pngData(host, this, dark, [self, file](std::optional<QByteArray> png) {
        // A failed rendering reports false without opening the file.
        const bool ok = png && writeFile(file, *png);
        if (self) Q_EMIT const_cast<WidgetBlock *>(self.data())->imageSaved(ok);
    });
}

}  // namespace pellix::widgets
