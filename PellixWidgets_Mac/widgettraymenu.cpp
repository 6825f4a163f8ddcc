/*
 * Keeps one tray row per widget and refreshes it when its timeline runs out or a reload is asked
 * for, checking it again after a wake or clock jump. request() builds a timeline on the main
 * thread, then stores its refresh time, shows the text and arms the row's timer, whose timeout
 * leads back to request(). A generation number per row keeps a superseded build from overwriting a
 * newer one. start() asks for the first timelines; watchWakeAndClock() is a separate call.
 */
#include "PellixWidgets_Mac/widgettraymenu.h"

#include "widgetdata/widgetreloadtrigger.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <cstdlib>

namespace pellix::widgetshost {

WidgetTrayMenu::WidgetTrayMenu(WidgetRequestServices services, std::function<void()> openApp, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_openApp(std::move(openApp)) {
    // QMenu needs a QApplication; without one the rows are still kept and updated, but no menu is
    // built.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) m_menu = std::make_unique<QMenu>();
    const auto declarations = PellixWidgetsBundle::widgets();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        auto r = std::make_unique<Row>();
        r->declaration = declarations[qsizetype(i)];
        r->shown = {r->declaration.kind, menuText(r->declaration.displayName), {}, {}, r->declaration.displayName,
                    r->declaration.description};
        if (m_menu) {
            r->submenu = m_menu->addMenu(r->shown.title);
            r->submenu->setAccessibleName(r->shown.accessibleName);
            r->submenu->setAccessibleDescription(r->shown.accessibleDescription);
        }
        r->timer.setSingleShot(true);
        connect(&r->timer, &QTimer::timeout, this, [this, raw = r.get()] {
            // A coarse timer may fire a little early: a timeline asked before the lock engages
            // would keep the unlocked rows until the next refresh, an hour on.
            if (m_services.now() < raw->refreshAfter) arm(*raw);
            else request(*raw);
        });
        m_rows[i] = std::move(r);
    }
}

WidgetTrayMenu::~WidgetTrayMenu() {
    widgetdata::WidgetReloadTrigger::setLiveReceiver(nullptr, {});
    for (auto &r : m_rows) r->running.cancel();
}

void WidgetTrayMenu::start() {
    widgetdata::WidgetReloadTrigger::setLiveReceiver(this, [this](const QString &kind) { reload(kind); });
    for (auto &r : m_rows) request(*r);
}

void WidgetTrayMenu::watchWakeAndClock(std::chrono::milliseconds clockCheckEvery) {
    // logind sends PrepareForSleep with true before suspending and false after resuming. The SLOT
    // text must match the slot's signature, as it is looked up by name at run time.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                         this, SLOT(prepareForSleep(bool)));
    m_monotonic.start();
    m_lastWall = m_services.now();
    m_clockCheck.setInterval(clockCheckEvery);
    connect(&m_clockCheck, &QTimer::timeout, this, [this] {
        const Instant wall = m_services.now();
        // Wall time passed less measured time passed since the last check. If the clock is put
        // forward an hour within a 60-second check, that is 3,660,000 - 60,000 = 3,600,000 ms, far
        // past the 5,000 allowed either way.
        const qint64 drift = (wall - m_lastWall) - m_monotonic.restart();
        m_lastWall = wall;
        if (std::abs(drift) > 5'000) rearm();
    });
    m_clockCheck.start();
}

void WidgetTrayMenu::prepareForSleep(bool sleeping) {
    if (!sleeping) rearm();
}

WidgetTrayMenu::Row *WidgetTrayMenu::row(const QString &kind) const {
    for (auto &r : m_rows)
        if (r->declaration.kind == kind) return r.get();
    return nullptr;
}

Instant WidgetTrayMenu::refreshAfter(const QString &kind) const {
    const Row *r = row(kind);
    // Zero means an unknown kind or a row without a timeline yet.
    return r ? r->refreshAfter : 0;
}

void WidgetTrayMenu::reload(const QString &kind) {
    if (Row *r = row(kind)) request(*r);
}

// A row whose moment has come gets a new timeline. The others have their timers set anew, because
// a wait worked out before the jump no longer ends at the right time.
void WidgetTrayMenu::rearm() {
    const Instant now = m_services.now();
    for (auto &r : m_rows) {
        if (!r->refreshAfter) continue;  // its first timeline is still coming
        if (r->refreshAfter <= now) request(*r);
        else arm(*r);
    }
}

void WidgetTrayMenu::arm(Row &r) {
    const Instant wait = std::max<Instant>(0, r.refreshAfter - m_services.now());
    r.timer.start(std::chrono::milliseconds(wait));
}

void WidgetTrayMenu::request(Row &r) {
    r.timer.stop();
    r.running.cancel();
    // Cancelling may come too late for a build about to finish, so each request also takes a
    // number: if request 2 starts while build 1 runs, build 1 finds that 1 is not 2 and drops its
    // result.
    const qint64 generation = ++r.generation;
    const bool digest = r.declaration.kind == MemoryDigestWidget::declaration().kind;
    // Turns null when the menu is destroyed. It is tested before raw is used, since the rows
    // belong to the menu.
    QPointer<WidgetTrayMenu> self(this);
    Row *raw = &r;
    r.running = async::spawnOnMain([self, raw, generation, digest, services = m_services](std::stop_token stop) -> QCoro::Task<void> {
        widgetdata::PelWidgetLabel label;
        widgetdata::PelWidgetBody body;
        Instant refreshAfter = 0;
        if (digest) {
            auto timeline = co_await MemoryDigestTimelineProvider::timeline(services);
            const widgetdata::PelMemoryDigestWidgetContent content(timeline.entry.data);
            label = content.label();
            body = content.body();
            refreshAfter = timeline.refreshAfter;
        } else {
            auto timeline = co_await StandingAgentTimelineProvider::timeline(services);
            const widgetdata::PelStandingAgentWidgetContent content(timeline.entry.data);
            label = content.label();
            body = content.body();
            refreshAfter = timeline.refreshAfter;
        }
        // A later request (or the menu's end) supersedes this one.
        if (!self || stop.stop_requested() || raw->generation != generation) co_return;
        raw->refreshAfter = refreshAfter;
        self->show(*raw, label, body);
        self->arm(*raw);
        ++self->m_applied;
        Q_EMIT self->rowsChanged();
    });
}

void WidgetTrayMenu::show(Row &r, const widgetdata::PelWidgetLabel &label, const widgetdata::PelWidgetBody &body) {
    r.shown.title = menuText(label.title);
    r.shown.iconName = themeIconName(label.systemImage);
    r.shown.lines = bodyLines(body);
    QMenu *m = r.submenu;
    if (!m) return;
    // Deletes the old actions and their connections with them, so entries do not pile up from one
    // refresh to the next.
    m->clear();
    m->setTitle(r.shown.title);
    m->setIcon(r.shown.iconName.isEmpty() ? QIcon() : QIcon::fromTheme(r.shown.iconName));
    for (const QString &line : r.shown.lines) m->addAction(line)->setEnabled(false);
    m->addSeparator();
    connect(m->addAction(QStringLiteral("Open Pellix")), &QAction::triggered, this, &WidgetTrayMenu::openApp);
}

QList<WidgetTrayMenu::MenuRow> WidgetTrayMenu::rows() const {
    QList<MenuRow> out;
    for (const auto &r : m_rows) out << r->shown;
    return out;
}

void WidgetTrayMenu::openApp() {
    if (m_openApp) m_openApp();
}

namespace {

QString flattened(QString text) {
    // The pair goes first, so that it becomes one space and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(u'\v'), QChar(u'\f'), QChar(0x2028), QChar(0x2029), QChar(0x85)})
        text.replace(c, QLatin1Char(' '));
    return text;
}

}  // namespace

QString WidgetTrayMenu::menuText(QString text) {
    text = flattened(std::move(text));
    // Qt menus read a single ampersand as a mnemonic mark; doubled, it shows as itself.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

// Wraps the text at words into at most maxLines lines of lineWidth characters; a placeholder stays
// one unwrapped line. A word that does not fit is left unread for the next line. With a width of
// 10, "abc defghijklmnop" would give "abc", "defghijklm" and "nop".
QStringList WidgetTrayMenu::bodyLines(const widgetdata::PelWidgetBody &body) {
    const QString flat = flattened(body.text);
    if (body.isPlaceholder) return {menuText(flat)};
    QStringList lines;
    QString current;
    qsizetype i = 0;
    const qsizetype n = flat.size();
    bool more = false;
    while (i < n) {
        // The next word and the spaces before it.
        qsizetype start = i;
        while (start < n && flat[start] == QLatin1Char(' ')) ++start;
        if (start >= n) break;
        qsizetype end = start;
        while (end < n && flat[end] != QLatin1Char(' ')) ++end;
        QString word = flat.mid(start, end - start);
        const QString joined = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
        if (joined.size() <= lineWidth) {
            current = joined;
            i = end;
            continue;
        }
        if (current.isEmpty()) {  // a word longer than a line is cut at the width
            current = word.left(lineWidth);
            i = start + lineWidth;
        }
        lines << current;
        current.clear();
        // A line is added in this loop only while text is left over, so reaching the maximum here
        // means the text is cut.
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
    }
    // Adds the last, part-filled line; an empty body still gives one empty line.
    if (!more && (!current.isEmpty() || lines.isEmpty())) lines << current;
    if (more) {
        // Text remains after the fourth line: cut it so the mark still fits.
        QString &last = lines.last();
        if (last.size() >= lineWidth) last.truncate(lineWidth - 1);
        last += QStringLiteral("…");
    }
    // Done last, so that doubled ampersands do not count towards the width.
    for (QString &line : lines) line = menuText(line);
    return lines;
}

QString WidgetTrayMenu::themeIconName(const QString &systemImage) {
    if (systemImage == QLatin1String("lock.fill")) return QStringLiteral("system-lock-screen");
    if (systemImage == QLatin1String("clock.badge")) return QStringLiteral("appointment-soon");
    // Any other name gives no theme icon, and show() then sets an empty one.
    return {};
}

}  // namespace pellix::widgetshost
