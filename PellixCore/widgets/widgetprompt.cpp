/*
 * Supplies the text that teaches a model to write widget blocks and decides per conversation
 * whether it is sent. WidgetPrompt holds a long and a short wording and picks one by provider id.
 * ChatWidgetPreference stores the ids of threads where widgets are off, and systemInstruction
 * joins the two: nothing for a switched-off thread, otherwise the provider's wording. Each query
 * reads the defaults again, so no copy of the setting can go stale.
 */
#include "widgets/widgetprompt.h"

#include <QStringList>

#include <set>

namespace pellix::widgets {

namespace {
// Ends both wordings and shows the rule of one value per label: three labels, three values. It is
// built during static initialisation, while full() and compact() copy it on their first call, so
// neither may be called before that has happened.
const QString example =
    u"<widget type=\"chart\">{\"kind\":\"bar\",\"title\":\"Sales by region\",\"labels\":[\"North\",\"South\",\"West\"],"
    u"\"series\":[{\"name\":\"2025\",\"values\":[12,7,9]}],\"unit\":\"k$\"}</widget>"_qs;
}

const QString &WidgetPrompt::full() {
    // Joined once and returned by reference for the rest of the program. The field names must stay
    // in step with those salvageTable and the rest of the parser look up. The 40 points asked for
    // are fewer than the 60 labels that WidgetLimits names.
    static const QString text = QStringList{
        u"## Charts and tables"_qs,
        u"When numbers from this conversation are clearer as a picture, you may add ONE block per reply: "
        u"<widget type=\"chart\">JSON</widget> (or type \"table\", or \"stats\"). JSON only: no code, no links, no "
        u"images, at most 40 data points. Fields:"_qs,
        u"- bar|line|area|pie|donut: kind, title, labels [text], series [{name, values [numbers, one per label]}], unit"_qs,
        u"- scatter: kind, title, series [{name, points [[x,y]]}]"_qs,
        u"- table: kind \"table\", columns [text], rows [[text]]"_qs,
        u"- stats: kind \"stats\", stats [{label, value, unit}]"_qs,
        u"Only chart data you were given or computed; never invent numbers. Always say the takeaway in plain text "
        u"too. Example:"_qs,
        example}.join(u'\n');
    return text;
}

const QString &WidgetPrompt::compact() {
    static const QString text = QStringList{
        u"Charts: you may add one <widget type=\"chart\">JSON</widget> with real numbers only. Kinds: bar, line, "
        u"area, pie, donut (labels, series [{name, values}]), scatter (series [{name, points [[x,y]]}]), table "
        u"(columns, rows), stats (stats [{label, value}]). Also explain in text. Example:"_qs,
        example}.join(u'\n');
    return text;
}

const QString &WidgetPrompt::instruction(const QString &providerId) {
    // The ids are compared exactly, including case; an unknown or empty id gets the full text.
    if (providerId == u"apple" || providerId == u"local" || providerId == u"mlx") return compact();
    return full();
}

ChatWidgetPreference::ChatWidgetPreference(std::shared_ptr<platform::Defaults> defaults)
    : m_defaults(std::move(defaults)) {}

QStringList ChatWidgetPreference::storedIds() const {
    const QVariant v = m_defaults->value(QString::fromLatin1(key));
    // A list of texts only; anything else reads as empty.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList ids;
        for (const QVariant &e : v.toList()) {
            // One entry that is not text discards the whole list, so every thread then counts as
            // enabled.
            if (e.typeId() != QMetaType::QString) return {};
            ids << e.toString();
        }
        return ids;
    }
    return {};
}

// Only switched-off threads are stored, so an id never seen before is enabled.
bool ChatWidgetPreference::isEnabled(const QString &threadId) const { return !storedIds().contains(threadId); }

void ChatWidgetPreference::setEnabled(bool enabled, const QString &threadId) {
    const QStringList stored = storedIds();
    // The set drops duplicates and makes the stored order sorted. Enabling an id that is not in it
    // changes nothing, which lets forget() be called for any thread.
    std::set<QString> ids(stored.begin(), stored.end());
    if (enabled) ids.erase(threadId);
    else ids.insert(threadId);
    m_defaults->setValue(QString::fromLatin1(key), QStringList(ids.begin(), ids.end()));
}

std::optional<QString> ChatWidgetPreference::systemInstruction(const QString &threadId, const QString &providerId) const {
    if (!isEnabled(threadId)) return std::nullopt;
    return WidgetPrompt::instruction(providerId);
}

std::function<std::optional<QString>(const QString &, const QString &)> ChatWidgetPreference::instructionHook() const {
    // Captures the shared defaults rather than this, so the hook may outlive the object that made
    // it. A switch changed later takes effect on the next call.
    return [defaults = m_defaults](const QString &threadId, const QString &providerId) {
        return ChatWidgetPreference(defaults).systemInstruction(threadId, providerId);
    };
}

}  // namespace pellix::widgets
