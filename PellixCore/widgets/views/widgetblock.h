#pragma once

#include "widgets/widgetparser.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <QQuickItem>

namespace pellix::widgets {

// One widget block of a reply as its views show it: a card of a valid widget, or a fallback
// with its reason. Outcomes come from a process-wide cache of 200, keyed by the raw block.
class WidgetBlock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString raw READ raw WRITE setRaw NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool isCard READ isCard NOTIFY changed)
    Q_PROPERTY(QString content READ content NOTIFY changed)  // "chart", "table", "stats" or ""
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool hasTitle READ hasTitle NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool hasSubtitle READ hasSubtitle NOTIFY changed)
    Q_PROPERTY(QString accessibilitySummary READ accessibilitySummary NOTIFY changed)
    Q_PROPERTY(QStringList tableColumns READ tableColumns NOTIFY changed)
    Q_PROPERTY(QVariantList tableRows READ tableRows NOTIFY changed)
    Q_PROPERTY(QStringList tableRowLabels READ tableRowLabels NOTIFY changed)
    Q_PROPERTY(QVariantList stats READ stats NOTIFY changed)
    Q_PROPERTY(QString fallbackReason READ fallbackReason NOTIFY changed)
    Q_PROPERTY(QString fallbackText READ fallbackText NOTIFY changed)
    Q_PROPERTY(bool fallbackHasTable READ fallbackHasTable NOTIFY changed)
    Q_PROPERTY(QStringList menuItems READ menuItems NOTIFY changed)

public:
    static constexpr const char *disabledReason =
        "Charts and tables are turned off for this chat, so this block is shown as text.";
    static constexpr int cacheLimit = 200;

    explicit WidgetBlock(QObject *parent = nullptr);

    // The outcome of a raw block, from the cache or parsed and stored; any thread.
    static WidgetOutcome outcome(const QString &raw);
    static int parseCount();  // how often the parser ran, for tests
    static void resetCache();

    QString raw() const { return m_raw; }
    void setRaw(const QString &raw);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    const WidgetSpec *spec() const { return m_spec ? &*m_spec : nullptr; }
    const std::optional<WidgetFallback> &fallback() const { return m_fallback; }

    bool isCard() const { return m_spec.has_value(); }
    QString content() const;
    QString title() const { return m_spec ? m_spec->title.value_or(QString()) : QString(); }
    bool hasTitle() const { return m_spec && m_spec->title; }
    QString subtitle() const { return m_spec ? m_spec->subtitle.value_or(QString()) : QString(); }
    bool hasSubtitle() const { return m_spec && m_spec->subtitle; }
    QString accessibilitySummary() const { return m_spec ? m_spec->accessibilitySummary() : QString(); }
    // The card's table (a table widget, or a chart's data table); else the fallback's.
    QStringList tableColumns() const { return m_table.columns; }
    QVariantList tableRows() const;
    QStringList tableRowLabels() const;
    QVariantList stats() const;
    QString fallbackReason() const { return m_fallback ? m_fallback->reason : QString(); }
    QString fallbackText() const { return m_fallback ? m_fallback->text : QString(); }
    bool fallbackHasTable() const { return m_fallback && m_fallback->table; }
    // The options menu, in order: "Copy as image" and "Save image…" for charts only, then
    // "Copy data (CSV)" and "Save data (CSV)…" (saving stands in for the share sheet).
    QStringList menuItems() const;

    QString csv() const { return m_spec ? m_spec->csv() : QString(); }
    // The preview titles a share would carry: the title, else the kind's name; " data" for CSV.
    QString imageShareTitle() const;
    QString csvShareTitle() const;

    Q_INVOKABLE void copyCsv() const;
    Q_INVOKABLE bool saveCsv(const QUrl &file) const;
    // Renders the export card beside host (in its window) and puts the PNG on the clipboard, or
    // writes it to file; nothing is touched when the rendering fails.
    Q_INVOKABLE void copyImage(QQuickItem *host, bool dark) const;
    Q_INVOKABLE void saveImage(QQuickItem *host, const QUrl &file, bool dark) const;

Q_SIGNALS:
    void changed();
    void imageSaved(bool ok);

private:
    void update();

    QString m_raw;
    bool m_enabled = true;
    std::optional<WidgetSpec> m_spec;
    std::optional<WidgetFallback> m_fallback;
    WidgetSpec::TableData m_table;
};

}  // namespace pellix::widgets
