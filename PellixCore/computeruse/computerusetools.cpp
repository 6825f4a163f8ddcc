/*
 * Offers a model four tools for looking at and working the desktop, and turns each call into one
 * JSON answer. A call enters through execute, which parses the arguments, tests the setting and
 * then the accessibility bus, and branches on the tool name; element actions go on to runAct. The
 * policy is asked before an action and told after one that succeeded. The accessibility object
 * holds the latest snapshot, so an observation has to come before a mac_act call, and describe and
 * targetBundleId read that same snapshot.
 */
#include "computeruse/computerusetools.h"

#include "computeruse/desktopapps.h"
#include "toolapproval/computerusetools.h"
#include "toolsafety/toolresultjson.h"

namespace pellix::computeruse {

using text::Json;
using text::stringListMember;
using text::stringMember;

namespace {

// Arguments as a JSON object; anything else is an empty one.
Json parseArguments(const QString &arguments) {
    // Broken JSON and valid JSON of another kind, such as an array, end up alike: later lookups
    // find no member, and the branch that needs one answers for it.
    auto parsed = text::parseJson(arguments.toUtf8());
    if (!parsed || !parsed->is_object()) return Json::object();
    return *parsed;
}

QString answer(const Json &object) { return ToolResultJSON::encode(object); }
QString errorAnswer(const QString &message) { return answer(Json{{"error", message}}); }

llm::LLMTool tool(const char *name, const char *description, llm::AnyValue parameters) {
    llm::LLMTool t;
    t.function = llm::LLMFunction{QString::fromUtf8(name), QString::fromUtf8(description), std::move(parameters)};
    return t;
}

}  // namespace

ComputerUseTools::ComputerUseTools(std::shared_ptr<toolapproval::ComputerUsePolicy> policy,
                                   std::shared_ptr<MacAccessibility> accessibility, Config config)
    : m_policy(std::move(policy)), m_accessibility(std::move(accessibility)), m_config(std::move(config)) {}

// Nothing is remembered between calls. execute repeats both tests, since the setting or the bus
// may change between offering a tool and running it.
bool ComputerUseTools::isAvailable() const { return m_policy->isEnabled() && m_config.isTrusted(); }

std::vector<llm::LLMTool> ComputerUseTools::definitions() {
    using V = llm::AnyValue;
    // The member names in these schemas are the ones execute, runAct and describe look up, and the
    // action names are compared as plain strings in runAct and MacAccessibility::act. Renaming one
    // here alone makes a call miss its argument or end as an unknown action.
    std::vector<llm::LLMTool> out;
    out.push_back(tool("mac_observe_screen",
                       "Look at the frontmost app: returns its accessibility tree as lines of `id role \"label\" = \"value\" "
                       "@x,y wxh`. Call this before every mac_act, and again after acting to see the result. Set screenshot=true "
                       "only when the tree is not enough (canvas apps, images) \u2014 it is described by an on-device model.",
                       V{{"type", "object"},
                         {"properties",
                          {{"screenshot", {{"type", "boolean"}, {"description", "Also take and describe a screenshot (slower)."}}}}}}));
    // Only action and why are required, because the rest depends on the action: selectMenuItem
    // needs menuPath and no snapshotId, while the other six need a snapshotId. runAct enforces
    // that when the call arrives.
    V actProps = V::object();
    actProps["snapshotId"] = {{"type", "string"}, {"description", "The snapshot id from mac_observe_screen."}};
    actProps["elementId"] = {{"type", "string"}, {"description", "Element id such as n12."}};
    actProps["action"] = {{"type", "string"},
                          {"enum", {"press", "click", "setValue", "type", "focusWindow", "scroll", "selectMenuItem"}}};
    actProps["value"] = {{"type", "string"}, {"description", "Text for setValue/type, lines for scroll."}};
    actProps["menuPath"] = {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "For selectMenuItem."}};
    actProps["why"] = {{"type", "string"}, {"description", "One sentence for the user explaining this action."}};
    out.push_back(tool("mac_act",
                       "Act on one element from the latest mac_observe_screen snapshot. Actions: press (buttons, checkboxes, menu "
                       "items), click (mouse at the element), setValue (text fields, sliders), type (keystrokes into the element "
                       "after focusing it), focusWindow, scroll (value = lines, negative = down), selectMenuItem (menuPath = "
                       "[\"File\",\"Save\"]). This changes things on the user's computer and is reviewed before it runs unless the app "
                       "is on their allow-list.",
                       V{{"type", "object"}, {"properties", actProps}, {"required", {"action", "why"}}}));
    out.push_back(tool("mac_open_app",
                       "Open (or bring forward) an app by name or desktop entry id, e.g. \"Files\", \"Calculator\", "
                       "\"org.gnome.Nautilus\". Then mac_observe_screen.",
                       V{{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}, {"required", {"name"}}}));
    out.push_back(tool("mac_run_shortcut", "Run one of the user's Shortcuts (a program in Pellix's Shortcuts folder) by name, optionally with text input. "
                       "Reviewed before it runs.",
                       V{{"type", "object"},
                         {"properties", {{"name", {{"type", "string"}}}, {"input", {{"type", "string"}}}}},
                         {"required", {"name"}}}));
    return out;
}

QString ComputerUseTools::describe(const QString &name, const QString &arguments) const {
    if (name != act) return toolapproval::ComputerUseTools::describe(name, arguments);
    const Json args = parseArguments(arguments);
    const auto elementId = stringMember(args, "elementId");
    const auto &snap = m_accessibility->lastSnapshot();
    // With a menuPath the call is about a menu and not an element, and without an id or a snapshot
    // there is nothing to look up, so the arguments go on unchanged.
    if (stringListMember(args, "menuPath") || !elementId || !snap)
        return toolapproval::ComputerUseTools::describe(name, arguments);
    const AXNode *node = nullptr;
    for (const AXNode &n : snap->nodes)
        if (n.id == *elementId) node = &n;
    if (!node) return toolapproval::ComputerUseTools::describe(name, arguments);
    // The element named as the user sees it, in place of its id.
    Json named = args;
    // The label is preferred, then the value, then the raw id, so a bare element still gets a
    // name. Node n12 with role AXButton and label Save in the app Files reads: Button "Save" in
    // Files.
    QString role = node->role;
    role.remove(QStringLiteral("AX"));
    named["elementId"] = role + QStringLiteral(" \"") + node->label.value_or(node->value.value_or(*elementId)) +
                         QStringLiteral("\" in ") + snap->app;
    // The altered copy serves the wording alone: its elementId is no longer an id that act could
    // look up.
    return toolapproval::ComputerUseTools::describe(name, QString::fromStdString(named.dump()));
}

// Empty for the other tools, before the first observation, and when the observed app had no id, as
// happens without an X11 desktop.
std::optional<QString> ComputerUseTools::targetBundleId(const QString &name, const QString &) const {
    if (name != act || !m_accessibility->lastSnapshot()) return std::nullopt;
    return m_accessibility->lastSnapshot()->bundleId;
}

// The parameters are taken by value because the coroutine can suspend and outlive the caller's own
// strings; its frame keeps the copies until the answer is ready.
QCoro::Task<QString> ComputerUseTools::execute(QString name, QString arguments, std::stop_token stop) {
    const Json args = parseArguments(arguments);
    // Both refusals come before the name is looked at, so even an observation is turned down while
    // the feature is off.
    if (!m_policy->isEnabled()) co_return errorAnswer(QStringLiteral("Computer Use is turned off in Settings."));
    if (!m_config.isTrusted()) co_return errorAnswer(MacAccessibility::notTrustedText);

    if (name == observe) {
        // Observing acts on nothing, so it neither asks the policy nor counts as an action. It
        // does replace the stored snapshot, and with it the ids that mac_act accepts.
        const auto snap = m_accessibility->snapshot();
        if (!snap) co_return errorAnswer(QStringLiteral("Couldn't read the frontmost app."));
        QString text = snap->compactText();
        const auto screenshot = args.find("screenshot");
        // The type is tested before get<bool>, which throws on anything else: a model that sends
        // the string "true" gets no screenshot instead of an exception.
        if (screenshot != args.end() && screenshot->is_boolean() && screenshot->get<bool>()) {
            const auto jpeg = m_accessibility->screenshotBase64();
            if (!jpeg) {
                // A missing picture does not fail the call; the tree read above still goes back,
                // with this line added.
                text += QStringLiteral("\nscreenshot: unavailable (Screen Recording permission?)\n");
            } else {
                QString description;
                if (m_config.describeImage) {
                    try {
                        auto describe = m_config.describeImage(*jpeg);
                        description = co_await std::move(describe);
                    } catch (...) {
                        description.clear();  // the line then reads "screenshot: " alone
                    }
                }
                text += QStringLiteral("\nscreenshot: ") + description + QLatin1Char('\n');
            }
        }
        co_return answer(Json{{"snapshot", text}, {"actionsUsed", m_policy->actionsUsed()},
                              {"actionBudget", m_policy->maxActionsPerRun()}});
    }
    if (name == act) {
        auto task = runAct(args, stop);
        co_return co_await std::move(task);
    }
    if (name == openApp || name == runShortcut) {
        const bool opening = name == openApp;
        // No element and no observed app are involved here, so the policy gets the kind of action
        // alone.
        if (auto refusal = m_policy->check(opening ? QStringLiteral("open") : QStringLiteral("shortcut"), std::nullopt, std::nullopt))
            co_return errorAnswer(*refusal);
        // A missing name becomes an empty string, which openApp and runShortcut both refuse with a
        // message of their own.
        const QString target = stringMember(args, "name").value_or(QString());
        ActResult<QString> result;
        if (opening) {
            result = DesktopApps::openApp(target, m_config.applicationFolders);
        } else {
            auto run = DesktopApps::runShortcut(m_config.shortcutsFolder, target, stringMember(args, "input"), 60, stop);
            result = co_await std::move(run);
        }
        if (!result) co_return errorAnswer(result.error().description);
        // Counted only once it worked: a refused or failed attempt has returned above without
        // reaching this.
        m_policy->recordAction();
        co_return answer(Json{{"result", *result}});
    }
    co_return errorAnswer(QStringLiteral("Unknown tool ") + name);
}

QCoro::Task<QString> ComputerUseTools::runAct(Json args, std::stop_token stop) {
    const QString action = stringMember(args, "action").value_or(QString());
    const QString elementId = stringMember(args, "elementId").value_or(QString());
    const auto &snap = m_accessibility->lastSnapshot();
    // The role comes from the snapshot's map, so the policy judges the element as it was observed.
    // An id missing there gives no role, and act later rejects it as unknown.
    if (auto refusal = m_policy->check(action, m_accessibility->role(elementId), snap ? snap->bundleId : std::nullopt))
        co_return errorAnswer(*refusal);
    ActResult<QString> result;
    if (action == QLatin1String("selectMenuItem")) {
        const auto path = stringListMember(args, "menuPath");
        if (!path || path->isEmpty()) co_return errorAnswer(QStringLiteral("selectMenuItem needs menuPath."));
        // No snapshotId is asked for, because menu items are found by title in the live tree;
        // selectMenuItem itself checks that a snapshot exists and its app is still in front.
        result = m_accessibility->selectMenuItem(*path);
    } else {
        const auto snapshotId = stringMember(args, "snapshotId");
        if (!snapshotId) co_return errorAnswer(QStringLiteral("mac_act needs the snapshotId from mac_observe_screen."));
        auto task = m_accessibility->act(*snapshotId, elementId, action, stringMember(args, "value"), stop);
        result = co_await std::move(task);
    }
    if (!result) co_return errorAnswer(result.error().description);
    m_policy->recordAction();
    // The count is read after recordAction, so it is the policy's figure with this action already
    // reported.
    co_return answer(Json{{"result", *result}, {"actionsUsed", m_policy->actionsUsed()},
                          {"next", "Call mac_observe_screen to see the effect."}});
}

}  // namespace pellix::computeruse
