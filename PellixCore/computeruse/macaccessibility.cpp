/*
 * Reads the frontmost application's accessibility tree into an outline with ids, and later acts on
 * those ids. snapshot finds the app, collects its elements with read, takes ids from
 * AXCompactor::walk and stores live references, roles and the process id as shared state. act
 * looks an id up there after checking that the snapshot is the latest and its app is still in
 * front, then hands over to press, click, setValue, type or scroll. selectMenuItem searches the
 * live tree by title instead. Pointer work and screenshots need the X11 desktop; the rest goes
 * over AT-SPI.
 */
#include "computeruse/macaccessibility.h"

#include "async/sleep.h"
#include "computeruse/x11desktop.h"
#include "text/textutil.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QDateTime>
#include <QUuid>

#include <atspi/atspi.h>

#include <cmath>
#include <limits>

namespace pellix::computeruse {

ActError ActError::unknownElement(const QString &id) {
    return {Kind::unknownElement, QStringLiteral("No element ") + id + QStringLiteral(" in the current snapshot. Observe the screen again.")};
}
ActError ActError::appChanged(const QString &frontApp) {
    return {Kind::appChanged, QStringLiteral("The frontmost app is now ") + frontApp + QStringLiteral(", not the one observed. Observe again.")};
}
ActError ActError::notTrusted() { return {Kind::notTrusted, MacAccessibility::notTrustedText}; }
ActError ActError::staleSnapshot() {
    return {Kind::staleSnapshot, QStringLiteral("That snapshot is stale. Observe the screen again before acting.")};
}

// A held reference to one live accessible.
struct MacAccessibility::Element {
    AtspiAccessible *ref = nullptr;
    // The role at reading time. act compares it with the live role to notice that the reference
    // now stands for something else.
    AtspiRole role = ATSPI_ROLE_INVALID;
    explicit Element(AtspiAccessible *r, AtspiRole ro) : ref(r), role(ro) {}  // adopts r
    ~Element() {
        if (ref) g_object_unref(ref);
    }
    // A copy would release the same reference a second time, so elements are shared through
    // shared_ptr instead.
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
};

namespace {

// Owns the error of the latest AT-SPI call and frees it at scope end, so early returns need no
// cleanup for it.
struct GErrorGuard {
    GError *error = nullptr;
    ~GErrorGuard() {
        if (error) g_error_free(error);
    }
    // GLib expects an empty error slot at each call. Clearing it here lets one guard serve many
    // calls in a row, and failed() then speaks only of the last one.
    GError **out() {
        if (error) g_clear_error(&error);
        return &error;
    }
    bool failed() const { return error != nullptr; }
};

// Takes over the string and frees it. Empty text counts as none, which is what lets labelOf fall
// back from an empty name to the description.
std::optional<QString> takeString(gchar *s) {
    if (!s) return std::nullopt;
    QString out = QString::fromUtf8(s);
    g_free(s);
    if (out.isEmpty()) return std::nullopt;
    return out;
}

bool ensureInit() {
    // A function-local static is initialised once, however many MacAccessibility objects are made.
    static const bool ok = [] {
        atspi_init();
        return true;
    }();
    return ok;
}

// Screen coordinates as x, y, width and height, asked from the live element. An element without
// area has no frame, so click and scroll refuse it instead of aiming at a corner point.
std::optional<std::array<int, 4>> extentsOf(AtspiAccessible *a) {
    AtspiComponent *component = atspi_accessible_get_component_iface(a);
    if (!component) return std::nullopt;
    GErrorGuard e;
    AtspiRect *rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, e.out());
    g_object_unref(component);
    if (!rect) return std::nullopt;
    std::array<int, 4> frame{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    if (e.failed() || frame[2] <= 0 || frame[3] <= 0) return std::nullopt;
    return frame;
}

bool hasState(AtspiAccessible *a, AtspiStateType state) {
    AtspiStateSet *set = atspi_accessible_get_state_set(a);
    // No state set reads as "not in that state"; type therefore sends no keys to an element whose
    // focus cannot be confirmed.
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

AtspiRole roleOf(AtspiAccessible *a) {
    GErrorGuard e;
    const AtspiRole role = atspi_accessible_get_role(a, e.out());
    // A failed call becomes a role instead of an error. A button that has vanished now answers
    // UNKNOWN, which differs from its stored role, and act reports a stale snapshot.
    return e.failed() ? ATSPI_ROLE_UNKNOWN : role;
}

std::optional<QString> labelOf(AtspiAccessible *a) {
    GErrorGuard e;
    if (auto name = takeString(atspi_accessible_get_name(a, e.out()))) return name;
    return takeString(atspi_accessible_get_description(a, e.out()));
}

QString numberText(double v) {
    // Whole numbers lose their decimals: 3.0 becomes 3, while 0.5 stays 0.5. The bound keeps the
    // cast well inside qint64, and larger values, infinity and NaN take the general form below.
    if (std::floor(v) == v && std::abs(v) < 1e15) return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

std::optional<QString> valueOf(AtspiAccessible *a, AtspiRole role) {
    // A password field's contents never reach the outline.
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    GErrorGuard e;
    // A numeric value comes first, so a spin button shows its number. If reading it fails, the
    // text branch below still gets its turn.
    if (AtspiValue *value = atspi_accessible_get_value_iface(a)) {
        const double v = atspi_value_get_current_value(value, e.out());
        g_object_unref(value);
        if (!e.failed()) return numberText(v);
    }
    // Text is fetched for these editable kinds alone; other roles with a text interface get no
    // value and are known by their label.
    if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_SPIN_BUTTON) {
        if (AtspiText *text = atspi_accessible_get_text_iface(a)) {
            const int count = atspi_text_get_character_count(text, e.out());
            std::optional<QString> out = count > 0 ? takeString(atspi_text_get_text(text, 0, count, e.out())) : std::nullopt;
            g_object_unref(text);
            return out;
        }
    }
    return std::nullopt;
}

// One element as read, with its live reference.
struct ReadNode {
    AtspiAccessible *ref = nullptr;  // owned by `holder`
    // Keeps ref alive. The snapshot's map copies this pointer, so the reference outlives the
    // ReadNode tree, which is gone when snapshot returns.
    std::shared_ptr<MacAccessibility::Element> holder;
    AtspiRole atspiRole = ATSPI_ROLE_INVALID;
    QString role;
    std::optional<QString> label, value;
    std::optional<std::array<int, 4>> frame;
    bool enabled = true;
    std::vector<ReadNode> children;
};

// The most elements one snapshot reads. Each costs several calls to the other program, so this
// bounds the time as well as the size.
constexpr int readBudget = 1200;

// Reads an element and, while the depth and the budget allow, its children; answers the
// count of elements used.
int read(AtspiAccessible *a, int depth, int budget, ReadNode &out) {
    // Ownership of a passes to the holder two lines down, so callers must not release it after
    // this call.
    out.ref = a;
    out.atspiRole = roleOf(a);
    out.holder = std::make_shared<MacAccessibility::Element>(a, out.atspiRole);
    out.role = axRoleForAtspi(out.atspiRole);
    out.label = labelOf(a);
    out.value = valueOf(a, out.atspiRole);
    out.frame = extentsOf(a);
    // Either state is enough for the element to count as enabled.
    out.enabled = hasState(a, ATSPI_STATE_ENABLED) || hasState(a, ATSPI_STATE_SENSITIVE);
    int used = 1;
    // One unit of the budget pays for this element, so with less than two there is nothing left
    // for a child.
    if (depth < AXCompactor::maxDepth && budget >= 2) {
        GErrorGuard e;
        const int count = atspi_accessible_get_child_count(a, e.out());
        for (int i = 0; i < count && used < budget; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(a, i, e.out());
            if (!child) continue;
            ReadNode node;
            // A child gets what is left, and its whole subtree is charged here. With a budget of
            // 5, a first child that uses 3 brings used to 4; the next gets 1, reads only itself,
            // and the loop ends at 5. Reading is depth first, so an early large subtree can leave
            // later siblings unread.
            used += read(child, depth + 1, budget - used, node);
            out.children.push_back(std::move(node));
        }
    }
    return used;
}

// The application whose process is `pid`, with a new reference.
AtspiAccessible *applicationOf(qint64 pid) {
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    GErrorGuard e;
    AtspiAccessible *found = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, e.out());
    for (int i = 0; i < count && !found; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, e.out());
        if (!app) continue;
        // The match keeps the reference it was fetched with and passes it to the caller; the
        // others are released at once.
        if (qint64(atspi_accessible_get_process_id(app, e.out())) == pid) found = app;
        else g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

// Without an X server: the application one of whose windows is active.
std::optional<qint64> activeApplicationPid(std::optional<QString> &title) {
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop) return std::nullopt;
    GErrorGuard e;
    std::optional<qint64> pid;
    const int count = atspi_accessible_get_child_count(desktop, e.out());
    for (int i = 0; i < count && !pid; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, e.out());
        if (!app) continue;
        const int windows = atspi_accessible_get_child_count(app, e.out());
        for (int w = 0; w < windows && !pid; ++w) {
            AtspiAccessible *window = atspi_accessible_get_child_at_index(app, w, e.out());
            if (!window) continue;
            if (hasState(window, ATSPI_STATE_ACTIVE)) {
                // The process id belongs to the application, while the title comes from its active
                // window. Setting pid also ends both loops, so the first active window found
                // decides.
                pid = atspi_accessible_get_process_id(app, e.out());
                title = labelOf(window);
            }
            g_object_unref(window);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return pid;
}

// The test behind "is the observed app still in front". Two processes with the same id count as
// one app; a side without an id, as without X11, leaves the process to decide.
bool sameApp(const MacAccessibility::Front &front, const std::optional<QString> &appId, qint64 pid) {
    // By id when both sides have one, else by process.
    if (front.appId && appId) return *front.appId == *appId;
    return front.pid == pid;
}

// The keysym that types one Unicode scalar.
long keysymFor(char32_t c) {
    if (c == U'\n' || c == U'\r') return 0xff0d;  // Return
    if (c == U'\t') return 0xff09;
    if (c == 0x08) return 0xff08;
    // In printable ASCII and Latin-1 the X11 keysym equals the code point, so A is 0x41 and needs
    // no conversion.
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return long(c);
    // Other characters use the Unicode keysym range: the euro sign U+20AC becomes 0x010020AC.
    return long(0x01000000 | c);
}

}  // namespace

QString axRoleForAtspi(int atspiRole) {
    // Several AT-SPI roles share one name, so the original role cannot be recovered from the text.
    // Element and ReadNode keep the raw role for that reason, and checks such as the one for
    // password fields use it.
    switch (AtspiRole(atspiRole)) {
    case ATSPI_ROLE_APPLICATION: return QStringLiteral("AXApplication");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT: return QStringLiteral("AXWindow");
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON: return QStringLiteral("AXButton");
    case ATSPI_ROLE_CHECK_BOX: return QStringLiteral("AXCheckBox");
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_PAGE_TAB: return QStringLiteral("AXRadioButton");
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT: return QStringLiteral("AXTextField");
    case ATSPI_ROLE_PASSWORD_TEXT: return QStringLiteral("AXSecureTextField");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION: return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_VIEWPORT: return QStringLiteral("AXGroup");
    case ATSPI_ROLE_SCROLL_PANE: return QStringLiteral("AXScrollArea");
    case ATSPI_ROLE_SPLIT_PANE: return QStringLiteral("AXSplitGroup");
    case ATSPI_ROLE_LAYERED_PANE: return QStringLiteral("AXLayoutArea");
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX: return QStringLiteral("AXList");
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM: return QStringLiteral("AXRow");
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE: return QStringLiteral("AXTable");
    case ATSPI_ROLE_TREE: return QStringLiteral("AXOutline");
    case ATSPI_ROLE_TABLE_CELL: return QStringLiteral("AXCell");
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER: return QStringLiteral("AXCell");
    case ATSPI_ROLE_PAGE_TAB_LIST: return QStringLiteral("AXTabGroup");
    case ATSPI_ROLE_TOOL_BAR: return QStringLiteral("AXToolbar");
    case ATSPI_ROLE_MENU_BAR: return QStringLiteral("AXMenuBar");
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU: return QStringLiteral("AXMenu");
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return QStringLiteral("AXMenuItem");
    case ATSPI_ROLE_COMBO_BOX: return QStringLiteral("AXComboBox");
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL: return QStringLiteral("AXSlider");
    case ATSPI_ROLE_SPIN_BUTTON: return QStringLiteral("AXIncrementor");
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR: return QStringLiteral("AXProgressIndicator");
    case ATSPI_ROLE_SCROLL_BAR: return QStringLiteral("AXScrollBar");
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_ANIMATION: return QStringLiteral("AXImage");
    case ATSPI_ROLE_SEPARATOR: return QStringLiteral("AXSplitter");
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME: return QStringLiteral("AXWebArea");
    case ATSPI_ROLE_LINK: return QStringLiteral("AXLink");
    case ATSPI_ROLE_HEADING: return QStringLiteral("AXHeading");
    case ATSPI_ROLE_PARAGRAPH: return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_TOOL_TIP: return QStringLiteral("AXHelpTag");
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_REDUNDANT_OBJECT: return QStringLiteral("AXUnknown");
    default: break;
    }
    // Any other role in the same style: "terminal" becomes "AXTerminal".
    gchar *name = atspi_role_get_name(AtspiRole(atspiRole));
    // Each blank, hyphen or underscore is dropped and raises the next letter, so "drawing area"
    // becomes AXDrawingArea. A missing name gives AXUnknown, the same as the explicit case above.
    QString out = QStringLiteral("AX");
    bool upper = true;
    for (QChar c : QString::fromUtf8(name ? name : "unknown")) {
        if (c == u' ' || c == u'-' || c == u'_') {
            upper = true;
            continue;
        }
        out += upper ? c.toUpper() : c;
        upper = false;
    }
    g_free(name);
    return out;
}

MacAccessibility::MacAccessibility(std::shared_ptr<X11Desktop> desktop, std::function<bool()> shouldStop)
    : m_desktop(std::move(desktop)), m_shouldStop(std::move(shouldStop)) {
    // Done in the constructor so that AT-SPI is ready before a member function makes its first
    // call.
    ensureInit();
}

MacAccessibility::~MacAccessibility() = default;

bool MacAccessibility::isTrusted() {
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.a11y.Status"), QDBusConnection::sessionBus());
    // An unreachable bus and an unreadable property both answer false, so callers see a plain "not
    // available" and never a D-Bus error.
    if (!bus.isValid()) return false;
    const QVariant enabled = bus.property("IsEnabled");
    return enabled.isValid() && enabled.toBool();
}

void MacAccessibility::requestTrust() {
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.a11y.Status"), QDBusConnection::sessionBus());
    // Nothing is reported back; isTrusted tells whether the switch took effect.
    if (bus.isValid()) bus.setProperty("IsEnabled", true);
}

// Works out the front app afresh on each call. With a desktop the active X11 window decides;
// without one the accessibility tree is searched for an active window, and the id and class name
// stay empty.
std::optional<MacAccessibility::Front> MacAccessibility::frontApp() const {
    Front front;
    if (m_desktop) {
        const auto window = m_desktop->activeWindow();
        // The process id is the link between the X11 window and the accessibility tree, so a
        // window that doesn't state one cannot be used.
        if (!window || !window->pid) return std::nullopt;
        front.pid = *window->pid;
        front.appId = window->appId;
        front.title = window->title;
        front.className = window->className;
    } else {
        const auto pid = activeApplicationPid(front.title);
        if (!pid) return std::nullopt;
        front.pid = *pid;
    }
    // The name is optional: an app missing from the tree still counts as being in front, under its
    // window class if there is one. snapshot itself then gives up, as it has nothing to read.
    if (AtspiAccessible *app = applicationOf(front.pid)) {
        front.name = labelOf(app);
        g_object_unref(app);
    }
    if (!front.name) front.name = front.className;
    return front;
}

std::optional<AXSnapshot> MacAccessibility::snapshot() {
    if (!isTrusted()) return std::nullopt;
    const auto front = frontApp();
    if (!front) return std::nullopt;
    AtspiAccessible *app = applicationOf(front->pid);
    if (!app) return std::nullopt;
    // Fresh values on every read: the cache follows events only while a loop dispatches them.
    atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);

    // The tree lives only for this call; what must last is copied into the maps and nodes below.
    ReadNode root;
    read(app, 0, readBudget, root);  // adopts app
    // The root is presented as the application whatever role and label it reported. Its stored raw
    // role is left alone, since act compares that one with the live element.
    root.role = QStringLiteral("AXApplication");
    root.label = front->name;

    // One walk builds both the outline and the map, from the very elements that were read.
    std::vector<AXNode> nodes;
    // Both maps share their keys with the ids in the outline, so what the model reads there is
    // what act and role can look up.
    QHash<QString, std::shared_ptr<Element>> elements;
    QHash<QString, QString> roles;
    const bool truncated = AXCompactor::walk(static_cast<const ReadNode *>(&root), AXCompactor::MemberTree<ReadNode>{}, [&](const ReadNode *n, QString id, const QString &role,
                                                                  const std::optional<QString> &label,
                                                                  const std::optional<QString> &value, int depth) {
        // The id is copied into both maps before the last statement moves it away; in another
        // order the maps would be keyed by a moved-from string.
        elements.insert(id, n->holder);
        roles.insert(id, role);
        nodes.push_back(AXNode{std::move(id), role, label, value, n->frame, n->enabled, depth});
    });

    AXSnapshot s;
    // A new random id for each snapshot. act accepts just the latest, so ids from an earlier
    // outline cannot land on whatever element bears the same number now.
    s.snapshotId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    s.app = front->name.value_or(QStringLiteral("App"));
    s.bundleId = front->appId;
    s.windowTitle = front->title;
    s.nodes = std::move(nodes);
    s.truncated = truncated;
    s.takenAtMs = QDateTime::currentMSecsSinceEpoch();
    // Stored together and only at the end: a return further up leaves the previous snapshot in
    // place with its own matching elements, roles and process.
    m_elements = std::move(elements);
    m_roles = std::move(roles);
    m_lastSnapshot = s;
    m_lastPid = front->pid;
    return s;
}

// The role as it was observed, without a call to the other program. Unknown ids, and any id before
// the first snapshot, give nothing.
std::optional<QString> MacAccessibility::role(const QString &elementId) const {
    if (auto it = m_roles.constFind(elementId); it != m_roles.cend()) return *it;
    return std::nullopt;
}

// Needs a stored snapshot, which it dereferences; act and selectMenuItem test for one before they
// call it. An empty answer means the observed app is still in front.
std::optional<ActError> MacAccessibility::checkFront() const {
    const auto front = frontApp();
    if (!front) return ActError::failed(QStringLiteral("No frontmost app."));
    if (!sameApp(*front, m_lastSnapshot->bundleId, m_lastPid))
        return ActError::appChanged(front->name.value_or(front->appId.value_or(QString::number(front->pid))));
    return std::nullopt;
}

std::optional<ActError> MacAccessibility::hitTest(int x, int y) const {
    // A point is only acted on when the observed application's window is on top there.
    if (!m_desktop) return ActError::unsupported(QStringLiteral("Pointer actions need an X11 session."));
    // Compares processes directly, unlike sameApp: the point must lie in a window of the very
    // process that was read. A window without a process id counts as a foreign one.
    const auto window = m_desktop->windowAt(x, y);
    if (!window || !window->pid || *window->pid != m_lastPid)
        return ActError::failed(QStringLiteral("Another window covers that point. Observe the screen again."));
    return std::nullopt;
}

QCoro::Task<ActResult<QString>> MacAccessibility::act(QString snapshotId, QString elementId, QString action,
                                                      std::optional<QString> value, std::stop_token stop) {
    // The checks run from general to specific: bus, snapshot, front app, element. Each has its own
    // error, which tells the model whether to observe again or to correct the id.
    if (!isTrusted()) co_return std::unexpected(ActError::notTrusted());
    if (!m_lastSnapshot || m_lastSnapshot->snapshotId != snapshotId) co_return std::unexpected(ActError::staleSnapshot());
    if (auto error = checkFront()) co_return std::unexpected(*error);
    const auto it = m_elements.constFind(elementId);
    if (it == m_elements.cend()) co_return std::unexpected(ActError::unknownElement(elementId));
    // A copy of the pointer, not a reference into the map. type suspends between keystrokes, and a
    // new snapshot in that time replaces the map; the copy keeps the element alive.
    std::shared_ptr<Element> e = *it;
    // An element that is no longer what was observed (gone, or another role now).
    if (roleOf(e->ref) != e->role) co_return std::unexpected(ActError::staleSnapshot());

    if (action == QLatin1String("press")) co_return press(elementId, *e);
    if (action == QLatin1String("click")) co_return click(elementId, *e, QStringLiteral("clicked ") + elementId);
    if (action == QLatin1String("setValue")) co_return setValue(elementId, *e, value);
    // The one action that suspends, because it waits for the focus and pauses between keys; the
    // others finish in one go.
    if (action == QLatin1String("type")) {
        if (!value) co_return std::unexpected(ActError::unsupported(QStringLiteral("type needs text.")));
        auto task = type(elementId, e, *value, stop);
        co_return co_await std::move(task);
    }
    if (action == QLatin1String("focusWindow")) {
        if (AtspiComponent *component = atspi_accessible_get_component_iface(e->ref)) {
            GErrorGuard err;
            atspi_component_grab_focus(component, err.out());
            g_object_unref(component);
        }
        co_return QStringLiteral("raised ") + elementId;
    }
    if (action == QLatin1String("scroll")) co_return scroll(elementId, *e, value);
    co_return std::unexpected(ActError::unsupported(QStringLiteral("Unknown action ") + action +
                                                    QStringLiteral(". Use press, click, setValue, type, focusWindow or scroll.")));
}

// Prefers the element's own accessibility action, which needs neither a pointer nor an uncovered
// window. With no such interface, no actions or a failed call, it falls back to a mouse click at
// the centre.
ActResult<QString> MacAccessibility::press(const QString &id, Element &e) {
    if (AtspiAction *actions = atspi_accessible_get_action_iface(e.ref)) {
        GErrorGuard err;
        const int count = atspi_action_get_n_actions(actions, err.out());
        // The first action is the default, and a known name overrides it: with the actions "menu"
        // and "click" the choice is 1, with "toggle" alone it is 0. No actions leave -1.
        int chosen = count > 0 ? 0 : -1;
        for (int i = 0; i < count; ++i) {
            const QString name = takeString(atspi_action_get_action_name(actions, i, err.out())).value_or(QString()).toLower();
            if (name == QLatin1String("press") || name == QLatin1String("click") || name == QLatin1String("activate")) {
                chosen = i;
                break;
            }
        }
        // The error is tested besides the result. The slot was cleared for this call, so a failure
        // while reading the names above does not count against it.
        const bool done = chosen >= 0 && atspi_action_do_action(actions, chosen, err.out()) && !err.failed();
        g_object_unref(actions);
        if (done) return QStringLiteral("pressed ") + id;
    }
    return click(id, e, QStringLiteral("clicked ") + id + QStringLiteral(" (AXPress unsupported, used the mouse)"));
}

ActResult<QString> MacAccessibility::click(const QString &id, Element &e, const QString &done) {
    const auto frame = extentsOf(e.ref);  // where it is now, not where it was observed
    if (!frame) return std::unexpected(ActError::failed(QStringLiteral("No frame to click.")));
    // The centre of the frame: x 100 with width 50 gives 125.
    const int x = (*frame)[0] + (*frame)[2] / 2, y = (*frame)[1] + (*frame)[3] / 2;
    if (auto error = hitTest(x, y)) return std::unexpected(*error);
    // hitTest has already refused the case without a desktop, so the pointer is valid here; that
    // order must stay.
    if (!m_desktop->click(x, y)) return std::unexpected(ActError::failed(QStringLiteral("Couldn't create a click.")));
    return done;
}

ActResult<QString> MacAccessibility::setValue(const QString &id, Element &e, const std::optional<QString> &value) {
    if (!value) return std::unexpected(ActError::unsupported(QStringLiteral("setValue needs a value.")));
    // The answer quotes at most 40 characters of the value, which keeps long texts out of the
    // reply.
    const QString done = QStringLiteral("set ") + id + QStringLiteral(" to \"") + value->left(40) + QLatin1Char('"');
    GErrorGuard err;
    // Controls with a numeric value are tried first, and only when the text is a number. For "50%"
    // the conversion fails, nothing is set here, and the text interface below is tried.
    if (AtspiValue *numeric = atspi_accessible_get_value_iface(e.ref)) {
        bool isNumber = false;
        const double v = value->trimmed().toDouble(&isNumber);
        bool ok = false;
        if (isNumber) ok = atspi_value_set_current_value(numeric, v, err.out()) && !err.failed();
        g_object_unref(numeric);
        if (ok) return done;
    }
    if (AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(e.ref)) {
        // Replaces the whole contents instead of inserting, unlike type, which sends keys at the
        // cursor.
        const bool ok = atspi_editable_text_set_text_contents(editable, value->toUtf8().constData(), err.out()) && !err.failed();
        const int code = err.failed() ? err.error->code : 0;
        g_object_unref(editable);
        if (ok) return done;
        return std::unexpected(ActError::failed(QStringLiteral("The element refused the value (") + QString::number(code) +
                                                QStringLiteral("). Try 'type' after focusing it.")));
    }
    return std::unexpected(ActError::failed(QStringLiteral("The element refused the value (-25205). Try 'type' after focusing it.")));
}

QCoro::Task<ActResult<QString>> MacAccessibility::type(QString id, std::shared_ptr<Element> e, QString text,
                                                       std::stop_token stop) {
    // Keystrokes go wherever the focus is: they start only once the target holds it, and
    // never into a password field.
    if (roleOf(e->ref) == ATSPI_ROLE_PASSWORD_TEXT)
        co_return std::unexpected(ActError::unsupported(QStringLiteral("That is a secure (password) field. Pellix never types into secure fields.")));
    if (AtspiComponent *component = atspi_accessible_get_component_iface(e->ref)) {
        GErrorGuard err;
        atspi_component_grab_focus(component, err.out());
        g_object_unref(component);
    }
    // Focus arrives asynchronously, so it is polled up to 50 times with 10 ms between, about half
    // a second, and the wait ends as soon as the element has it.
    for (int i = 0; i < 50 && !hasState(e->ref, ATSPI_STATE_FOCUSED); ++i) {
        auto pause = async::sleepFor(std::chrono::milliseconds(10), stop);
        co_await std::move(pause);
    }
    if (!hasState(e->ref, ATSPI_STATE_FOCUSED))
        co_return std::unexpected(ActError::failed(QStringLiteral("Couldn't focus ") + id + QStringLiteral(", so nothing was typed.")));

    // Split into whole code points, so an emoji stored as two UTF-16 units becomes one key event
    // instead of two broken halves.
    const auto scalars = text.toUcs4();
    for (char32_t c : scalars) {
        // Checked before each key, so a stop takes effect within a long text; what was typed until
        // then stays in the field. The callback may be unset, and calling an empty std::function
        // would throw, hence the first test.
        if (stop.stop_requested() || (m_shouldStop && m_shouldStop()))
            co_return std::unexpected(ActError::failed(QStringLiteral("Stopped by the kill switch while typing.")));
        GErrorGuard err;
        if (!atspi_generate_keyboard_event(keysymFor(c), nullptr, ATSPI_KEY_SYM, err.out()) || err.failed())
            co_return std::unexpected(ActError::failed(QStringLiteral("Couldn't create a key event.")));
        // A short gap after each key paces the events; it also makes a text of 1000 characters
        // take at least about 4 seconds.
        auto pause = async::sleepFor(std::chrono::milliseconds(4), stop);
        co_await std::move(pause);
    }
    // The qualifier still names the namespace here although a parameter is called text, since
    // lookup before :: ignores variables.
    co_return QStringLiteral("typed ") + QString::number(text::graphemeCount(text)) + QStringLiteral(" characters into ") + id;
}

ActResult<QString> MacAccessibility::scroll(const QString &id, Element &e, const std::optional<QString> &value) {
    const auto frame = extentsOf(e.ref);
    if (!frame) return std::unexpected(ActError::failed(QStringLiteral("No frame for ") + id + QLatin1Char('.')));
    bool ok = false;
    qint64 lines = value ? value->trimmed().toLongLong(&ok) : 0;
    // A missing or unreadable value, such as "2.5" or "down", means three lines down, negative
    // being down as the tool's description says.
    if (!ok) lines = -3;
    // The limit also keeps the cast to int below within range.
    if (std::abs(lines) > 1000) return std::unexpected(ActError::unsupported(QStringLiteral("Scroll by at most 1000 lines at a time.")));
    const int x = (*frame)[0] + (*frame)[2] / 2, y = (*frame)[1] + (*frame)[3] / 2;
    // Wheel events go to whatever window lies under the pointer, so scrolling needs the same test
    // as a click.
    if (auto error = hitTest(x, y)) return std::unexpected(*error);
    if (!m_desktop->scroll(x, y, int(lines))) return std::unexpected(ActError::failed(QStringLiteral("Couldn't create a scroll event.")));
    return QStringLiteral("scrolled ") + id + QStringLiteral(" by ") + QString::number(lines);
}

QSize MacAccessibility::screenshotSize(const QSize &display) {
    // Limits the width to 1280 and never enlarges: 2560 by 1440 has scale 0.5 and gives 1280 by
    // 720, while 1024 by 768 stays as it is. A width of zero avoids the division.
    const double scale = display.width() > 0 ? std::min(1.0, 1280.0 / display.width()) : 1.0;
    return QSize(int(display.width() * scale), int(display.height() * scale));
}

ActResult<QString> MacAccessibility::screenshotBase64() const {
    if (!m_desktop) return std::unexpected(ActError::failed(QStringLiteral("No display.")));
    const auto image = m_desktop->screenshot();
    if (!image || image->isNull()) return std::unexpected(ActError::failed(QStringLiteral("Couldn't capture the screen.")));
    const QSize size = screenshotSize(image->size());
    // The target size already has the right proportions, so the aspect ratio need not be worked
    // out again.
    const QImage scaled = size == image->size() ? *image : image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "JPEG", 60))
        return std::unexpected(ActError::failed(QStringLiteral("Couldn't encode the screenshot.")));
    // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(jpeg.toBase64());
}

// Walks the live menus by title: finds the menu bar, then at each level picks an item, presses it
// and steps into its submenu. It uses no ids from the snapshot, only its app and process.
ActResult<QString> MacAccessibility::selectMenuItem(const QStringList &path) {
    if (!isTrusted()) return std::unexpected(ActError::notTrusted());
    if (!m_lastSnapshot) return std::unexpected(ActError::staleSnapshot());
    if (auto error = checkFront()) return std::unexpected(*error);
    AtspiAccessible *app = applicationOf(m_lastPid);
    if (!app) return std::unexpected(ActError::failed(QStringLiteral("No frontmost app.")));
    // The menu bar: the first element with that role, breadth first below the application.
    std::vector<AtspiAccessible *> queue{app};
    AtspiAccessible *current = nullptr;
    GErrorGuard err;
    // Indexed access, because the vector grows inside the loop and iterators would become invalid.
    // At most 2000 elements are examined, though more may be queued.
    for (size_t i = 0; i < queue.size() && i < 2000 && !current; ++i) {
        if (roleOf(queue[i]) == ATSPI_ROLE_MENU_BAR) {
            current = queue[i];
            break;
        }
        const int n = atspi_accessible_get_child_count(queue[i], err.out());
        for (int c = 0; c < n; ++c)
            if (AtspiAccessible *child = atspi_accessible_get_child_at_index(queue[i], c, err.out())) queue.push_back(child);
    }
    // The queue owns a reference to each accessible collected here, the application included.
    // Every return after this point has to call it first, and match or current must not be used
    // afterwards.
    auto release = [&] {
        for (AtspiAccessible *a : queue) g_object_unref(a);
        queue.clear();
    };
    if (!current) {
        release();
        return std::unexpected(ActError::failed(QStringLiteral("No menu bar.")));
    }
    // Case and the two ways to write an ellipsis are levelled on both sides, so "Save As..." finds
    // an item labelled with the single ellipsis character.
    auto normalise = [](QString t) { return t.toLower().replace(QStringLiteral("..."), QStringLiteral("\u2026")); };
    for (int level = 0; level < path.size(); ++level) {
        const QString wanted = normalise(path[level]);
        const int n = atspi_accessible_get_child_count(current, err.out());
        if (n <= 0) {
            release();
            return std::unexpected(ActError::failed(QStringLiteral("Menu level ") + QString::number(level) + QStringLiteral(" has no items.")));
        }
        AtspiAccessible *match = nullptr;
        for (int c = 0; c < n && !match; ++c) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(current, c, err.out());
            if (!child) continue;
            // Queued before it is compared, so items that do not match are released too.
            queue.push_back(child);
            // A prefix is enough, and the first item in menu order wins: "Open" also finds "Open
            // Recent" if that one comes first.
            if (normalise(labelOf(child).value_or(QString())).startsWith(wanted)) match = child;
        }
        if (!match) {
            release();
            return std::unexpected(ActError::failed(QStringLiteral("No menu item \"") + path[level] + QStringLiteral("\" at level ") +
                                                    QString::number(level) + QLatin1Char('.')));
        }
        // Element releases its reference when it goes out of scope, and the queue releases one as
        // well, so it needs an extra reference of its own.
        Element e(g_object_ref(match), roleOf(match));
        const bool last = level == path.size() - 1;
        // The title stands in for an element id, which press uses only in its messages. Pressing
        // an item on the way opens its menu, which is needed before the next level can be read.
        auto pressed = press(path[level], e);
        if (last) {
            release();
            if (!pressed) return std::unexpected(ActError::failed(QStringLiteral("Couldn't press \"") + path[level] + QStringLiteral("\".")));
            return QStringLiteral("selected ") + path.join(QStringLiteral(" \u203A "));
        }
        // The item's first child is the menu it opened.
        AtspiAccessible *submenu = atspi_accessible_get_child_count(match, err.out()) > 0
                                       ? atspi_accessible_get_child_at_index(match, 0, err.out())
                                       : nullptr;
        if (!submenu) {
            release();
            return std::unexpected(ActError::failed(QLatin1Char('"') + path[level] + QStringLiteral("\" has no submenu.")));
        }
        // Queued for its release; current merely borrows the pointer.
        queue.push_back(submenu);
        current = submenu;
    }
    // The last level returns from inside the loop, so this is reached only with an empty path,
    // which runAct refuses beforehand.
    release();
    return QStringLiteral("selected ");
}

}  // namespace pellix::computeruse
