#pragma once

#include "PellixWidgets_Mac/pellixwidgets.h"
#include "async/taskhandle.h"
#include "widgetdata/widgetsurfaces.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class QMenu;

namespace pellix::widgetshost {

// The two widgets as rows of the tray item's menu: each a submenu titled by its label, its body
// as up to four disabled lines, then "Open Pellix". The desktop draws it outside our windows, so
// like a widget it shows only what its timeline gave, the lock already applied. UI thread only.
class WidgetTrayMenu : public QObject {
    Q_OBJECT
public:
    static constexpr int lineWidth = 60;
    static constexpr int maxLines = 4;

    WidgetTrayMenu(WidgetRequestServices services, std::function<void()> openApp, QObject *parent = nullptr);
    ~WidgetTrayMenu() override;

    // One widget's row as the menu shows it (what a test reads; the menu needs a QApplication).
    struct MenuRow {
        QString kind;
        QString title;     // plain, "&" doubled
        QString iconName;  // the theme's name, empty for none
        QStringList lines;
        QString accessibleName;
        QString accessibleDescription;
    };
    // The menu; nothing without a QApplication (a widget needs one).
    QMenu *menu() const { return m_menu.get(); }
    QList<MenuRow> rows() const;
    // What "Open Pellix" does in either row.
    void openApp();
    // Asks both providers for a timeline and takes the reload trigger's live form from now on.
    void start();
    // A new timeline for the kind, on a later turn.
    void reload(const QString &kind);
    // After a wake or a clock jump: a refresh that is due runs now, the others are re-armed.
    void rearm();
    // Re-arms on wake (logind's PrepareForSleep(false)) and when the clock jumps, as seen by a
    // check every clockCheckEvery (shorter in tests).
    void watchWakeAndClock(std::chrono::milliseconds clockCheckEvery = std::chrono::minutes(1));
    // When the kind's current timeline asks for a new one; 0 before its first.
    Instant refreshAfter(const QString &kind) const;
    // Timelines applied so far (tests wait on it).
    int timelinesApplied() const { return m_applied; }

    // The body as menu lines: a placeholder on one line; content wrapped at word boundaries,
    // at most four lines, the last cut with "…". Line breaks become spaces, "&" is doubled.
    static QStringList bodyLines(const widgetdata::PelWidgetBody &body);
    // One plain line of a menu: line breaks as spaces, "&" doubled (Qt reads one as a mnemonic).
    static QString menuText(QString text);
    // The desktop theme's icon for a symbol name, empty where none stands for it.
    static QString themeIconName(const QString &systemImage);

Q_SIGNALS:
    void rowsChanged();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    struct Row {
        WidgetDeclaration declaration;
        MenuRow shown;
        QMenu *submenu = nullptr;  // owned by m_menu
        QTimer timer;
        Instant refreshAfter = 0;
        qint64 generation = 0;
        async::TaskHandle running;
    };
    Row *row(const QString &kind) const;
    void request(Row &row);
    void arm(Row &row);
    void show(Row &row, const widgetdata::PelWidgetLabel &label, const widgetdata::PelWidgetBody &body);

    WidgetRequestServices m_services;
    std::function<void()> m_openApp;
    std::unique_ptr<QMenu> m_menu;
    std::array<std::unique_ptr<Row>, 2> m_rows;
    int m_applied = 0;
    // The clock jump check: the clock's and the monotonic time's progress since the last tick.
    QTimer m_clockCheck;
    QElapsedTimer m_monotonic;
    Instant m_lastWall = 0;
};

}  // namespace pellix::widgetshost
