#pragma once

#include "computeruse/axsnapshot.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::computeruse {

class X11Desktop;

// Why an action did not happen; `description` is the sentence the model reads.
struct ActError {
    enum class Kind { unknownElement, appChanged, unsupported, failed, notTrusted, staleSnapshot };
    Kind kind;
    QString description;

    static ActError unknownElement(const QString &id);
    static ActError appChanged(const QString &frontApp);
    static ActError unsupported(const QString &sentence) { return {Kind::unsupported, sentence}; }
    static ActError failed(const QString &sentence) { return {Kind::failed, sentence}; }
    static ActError notTrusted();
    static ActError staleSnapshot();
};

template <class T>
using ActResult = std::expected<T, ActError>;

// Computer use on the desktop's accessibility tree (AT-SPI): reads the front application into
// an `AXSnapshot` and keeps the live element behind each id, and acts on those elements.
// The front application is the active X11 window's process. Main thread only.
class MacAccessibility {
public:
    // `desktop`: the X server for the front window, hit tests, clicks and wheel steps (none
    // under Wayland). `shouldStop`: asked between keystrokes (the kill switch).
    MacAccessibility(std::shared_ptr<X11Desktop> desktop, std::function<bool()> shouldStop = {});
    ~MacAccessibility();

    static inline const QString notTrustedText = QStringLiteral(
        "Accessibility permission is not granted. Turn on assistive technologies in the desktop's accessibility settings.");

    // The accessibility bus is reachable and switched on.
    static bool isTrusted();
    // Switches the bus's assistive-technology support on (what the desktop's settings do).
    static void requestTrust();

    std::optional<AXSnapshot> snapshot();
    const std::optional<AXSnapshot> &lastSnapshot() const { return m_lastSnapshot; }
    std::optional<QString> role(const QString &elementId) const;

    QCoro::Task<ActResult<QString>> act(QString snapshotId, QString elementId, QString action,
                                        std::optional<QString> value, std::stop_token stop = {});
    ActResult<QString> selectMenuItem(const QStringList &path);
    // The first screen as base64 JPEG (quality 0.6), at most 1,280 wide.
    ActResult<QString> screenshotBase64() const;
    // The size a display is captured at: at most 1,280 wide, the height scaled alike.
    static QSize screenshotSize(const QSize &display);

    struct Element;
    struct Front {
        qint64 pid = 0;
        std::optional<QString> appId;
        std::optional<QString> title;
        std::optional<QString> name;
        std::optional<QString> className;  // X11 WM_CLASS: the name a toolkit gives its windows
    };
    std::optional<Front> frontApp() const;

private:
    ActResult<QString> press(const QString &id, Element &e);
    ActResult<QString> click(const QString &id, Element &e, const QString &done);
    ActResult<QString> setValue(const QString &id, Element &e, const std::optional<QString> &value);
    QCoro::Task<ActResult<QString>> type(QString id, std::shared_ptr<Element> e, QString text, std::stop_token stop);
    ActResult<QString> scroll(const QString &id, Element &e, const std::optional<QString> &value);
    // Nothing when the point is on a window of the observed application.
    std::optional<ActError> hitTest(int x, int y) const;
    std::optional<ActError> checkFront() const;

    std::shared_ptr<X11Desktop> m_desktop;
    std::function<bool()> m_shouldStop;
    QHash<QString, std::shared_ptr<Element>> m_elements;
    QHash<QString, QString> m_roles;
    std::optional<AXSnapshot> m_lastSnapshot;
    qint64 m_lastPid = 0;
};

// AT-SPI's role names as the outline's "AX…" roles (so the role sets and the secure-field
// rule read the same on every desktop).
QString axRoleForAtspi(int atspiRole);

}  // namespace pellix::computeruse
