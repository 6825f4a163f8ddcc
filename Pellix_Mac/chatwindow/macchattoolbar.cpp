/*
 * Builds the chat toolbar's menus as plain maps and carries out what the user picks from them.
 * Each menu is made afresh from the thread, the stores and the screen, and its action ids come
 * back through trigger(), which routes them to the methods below. State held here, such as the
 * read-aloud switch, the memory count and the charts choice, is announced by stateChanged, and the
 * prompt sheets by promptSheetsChanged. Exports take two steps: prepareExport() writes a temporary
 * file, then finishExport() or cancelExport() settles it.
 */
#include "Pellix_Mac/chatwindow/macchattoolbar.h"

#include "Pellix_Mac/chatwindow/chatwindowsupport.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "chat/chatviewmodel.h"
#include "export/exportfiles.h"
#include "export/exportservice.h"
#include "export/markdownpdf.h"
#include "knowledge/knowledgebaseservice.h"
#include "memory/memorychatactions.h"
#include "memory/memorypolicy.h"
#include "share/sharesources.h"
#include "shareviews/sharecopy.h"
#include "store/chatmessage.h"
#include "store/knowledgebase.h"
#include "store/mcpserverconfig.h"
#include "viewsupport/setifchanged.h"
#include "widgets/widgetprompt.h"

#include <QFileInfo>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>
#include <array>

namespace pellix::chatwindow {

namespace {
// Every row carries the same seven keys, so a reader of the menu finds each of them whatever the
// kind. Callers overwrite enabled or checked afterwards where the default does not suit.
QVariantMap item(const QString &kind, const QString &label = {}, const QString &symbol = {},
                 const QString &action = {}, const QVariant &arg = {}) {
    return {{QStringLiteral("kind"), kind},     {QStringLiteral("label"), label},
            {QStringLiteral("symbol"), symbol}, {QStringLiteral("action"), action},
            {QStringLiteral("arg"), arg},       {QStringLiteral("enabled"), true},
            {QStringLiteral("checked"), false}};
}
QVariantMap toggle(const QString &label, const QString &symbol, bool checked, const QString &action,
                   const QVariant &arg = {}) {
    auto m = item(QStringLiteral("toggle"), label, symbol, action, arg);
    m[QStringLiteral("checked")] = checked;
    return m;
}
QVariantMap divider() { return item(QStringLiteral("divider")); }

// Listed for the user to know what can be asked for; the model picks them itself. An entry is
// shown when the registry offers any of its tools.
struct BuiltInTool {
    const char *label;
    const char *symbol;
    // toolsMenu() splits this at single blanks and compares whole names, so a name must match the
    // registry's spelling exactly.
    const char *names;  // separated by blanks
};
constexpr std::array<BuiltInTool, 14> builtInTools{{
    {"Calculator", "function", "mcp_calculator"},
    {"Weather", "cloud.sun.fill", "mcp_weather"},
    {"Unit Converter", "arrow.left.arrow.right", "mcp_unit_converter"},
    {"Timer", "timer", "mcp_timer_reminder"},
    {"Summarize", "text.quote", "mcp_summarize_text"},
    {"Describe Image", "eye.fill", "mcp_describe_image"},
    {"Generate Image", "paintbrush.fill", "mcp_generate_image"},
    {"Calendar Events", "calendar", "mcp_create_event mcp_query_calendar"},
    {"Reminders", "checklist", "mcp_create_reminder"},
    {"Files", "folder", "mcp_read_file mcp_write_file mcp_list_directory"},
    {"Contacts", "person.crop.circle", "mcp_search_contacts"},
    {"PDF Text Extraction", "doc.text.magnifyingglass", "mcp_extract_pdf_text"},
    {"Translation", "globe", "mcp_translate"},
    {"Clipboard", "doc.on.clipboard", "mcp_read_clipboard mcp_write_clipboard"},
}};
}  // namespace

MacChatToolbar::MacChatToolbar(MacChatView &screen, std::shared_ptr<store::ChatThread> thread,
                               store::ModelContext &context, std::shared_ptr<chat::ChatViewModel> viewModel,
                               ChatScreenServices services, QObject *parent)
    : QObject(parent),
      m_screen(screen),
      m_thread(std::move(thread)),
      m_context(&context),
      m_viewModel(std::move(viewModel)),
      m_services(std::move(services)) {
    // Reads m_services and m_thread, because the parameters they came from have been moved from by
    // now. Without defaults the member keeps its initial value.
    if (m_services.defaults) m_chartsAllowed = widgets::ChatWidgetPreference(m_services.defaults).isEnabled(m_thread->id());
}

// Only asks for or withdraws the confirmation. The deletion itself is done by
// deleteChatMemories().
void MacChatToolbar::setConfirmDeleteChatMemories(bool confirm) {
    if (viewsupport::setIfChanged(m_confirmDeleteChatMemories, confirm)) Q_EMIT stateChanged();
}

QString MacChatToolbar::deleteConfirmTitle() const {
    return memory::MemoryChatActions::Copy::deleteConfirmTitle(m_chatMemoryCount);
}

QString MacChatToolbar::deleteConfirmMessage() const { return memory::MemoryChatActions::Copy::deleteConfirmMessage; }

QVariantList MacChatToolbar::moreMenu() const {
    QVariantList menu;
    menu.append(item(QStringLiteral("action"), QStringLiteral("Search in chat"), QStringLiteral("magnifyingglass"),
                     QStringLiteral("search")));
    menu.append(item(QStringLiteral("action"), QStringLiteral("Prompt library"), QStringLiteral("text.quote"),
                     QStringLiteral("promptLibrary")));
    auto savePrompt = item(QStringLiteral("action"), QStringLiteral("Save as prompt"), QStringLiteral("bookmark"),
                           QStringLiteral("savePrompt"));
    // trigger() repeats this test, since the input can change between building the menu and
    // choosing the row.
    savePrompt[QStringLiteral("enabled")] = !m_screen.inputText().trimmed().isEmpty();
    menu.append(savePrompt);
    menu.append(item(QStringLiteral("submenu"), QStringLiteral("Tools"), QStringLiteral("wrench.and.screwdriver"),
                     QStringLiteral("tools")));
    menu.append(item(QStringLiteral("submenu"), QStringLiteral("Export chat"), QStringLiteral("square.and.arrow.up"),
                     QStringLiteral("export")));
    menu.append(m_voiceModeEnabled
                    ? item(QStringLiteral("action"), QStringLiteral("Turn off read-aloud"),
                           QStringLiteral("speaker.wave.2.fill"), QStringLiteral("readAloud"))
                    : item(QStringLiteral("action"), QStringLiteral("Read replies aloud"),
                           QStringLiteral("speaker.wave.2"), QStringLiteral("readAloud")));
    if (m_services.openFeatureTips)
        menu.append(item(QStringLiteral("action"), QStringLiteral("Tips & features"), QStringLiteral("lightbulb"),
                         QStringLiteral("featureTips")));
    menu.append(divider());
    // The switch is worded as memory being off, so its checked state is the inverse of the policy,
    // and trigger() passes its value to setMemoryOff() unchanged.
    menu.append(toggle(memory::MemoryChatActions::Copy::toggleTitle, QStringLiteral("brain"), !memory::MemoryPolicy::isOn(*m_thread),
                       QStringLiteral("memoryOff")));
    // Uses the count last taken by refreshChatMemoryCount() and does not query the store, so that
    // method has to run for this row to follow the stored memories.
    if (m_chatMemoryCount >= 1) {
        auto remove = item(QStringLiteral("action"),
                           memory::MemoryChatActions::Copy::deleteMenuTitle(m_chatMemoryCount),
                           QStringLiteral("trash"), QStringLiteral("deleteMemories"));
        remove[QStringLiteral("destructive")] = true;
        menu.append(remove);
    }
    return menu;
}

// Sections appear in a fixed order, and the servers, boost and knowledge base sections bring their
// own divider only when they have something to show. Built-in tools are plain items without an
// action, so they inform and cannot be triggered.
QVariantList MacChatToolbar::toolsMenu() const {
    QVariantList menu;
    menu.append(toggle(QStringLiteral("Enable Tools (Legacy)"), {}, toolsSwitchValue(*m_thread),
                       QStringLiteral("useTools")));
    menu.append(toggle(QStringLiteral("Allow charts and tables"), {}, m_chartsAllowed, QStringLiteral("charts")));

    std::vector<std::shared_ptr<store::MCPServerConfig>> servers;
    // A failed fetch leaves the list empty and is treated like having no servers.
    if (m_context)
        if (auto rows = m_context->fetch(store::FetchDescriptor<store::MCPServerConfig>{})) servers = std::move(*rows);
    if (!servers.empty()) {
        menu.append(divider());
        for (const auto &server : servers)
            menu.append(toggle(server->name(), {}, isMCPServerEnabled(*m_thread, server->id()),
                               QStringLiteral("mcpServer"), server->id()));
    }

    menu.append(divider());
    // Without the service nothing counts as offered, so no tool row is added. One matching name is
    // enough: Clipboard is listed when only mcp_read_clipboard is offered.
    const QStringList offered = m_services.offeredTools ? m_services.offeredTools() : QStringList{};
    for (const auto &tool : builtInTools)
        if (std::ranges::any_of(QString::fromLatin1(tool.names).split(QLatin1Char(' ')),
                                [&](const QString &name) { return offered.contains(name); }))
            menu.append(item(QStringLiteral("item"), QLatin1String(tool.label), QLatin1String(tool.symbol)));
    menu.append(divider());
    menu.append(item(QStringLiteral("caption"), QStringLiteral("Ask naturally — AI picks the right tool")));

    // Boosting needs an answer to work on, so the row depends on an assistant message among those
    // displayed.
    const auto shown = m_screen.messagesForDisplay();
    const bool hasReply = std::any_of(shown.begin(), shown.end(), [](const auto &m) {
        return m->role() == store::MessageRole::assistant;
    });
    if (hasReply) {
        menu.append(divider());
        const bool boosting = m_viewModel->isBoosting();
        auto boost = item(QStringLiteral("action"), boosting ? QStringLiteral("Boosting…") : QStringLiteral("Boost last answer"),
                          QStringLiteral("wand.and.rays"), QStringLiteral("boost"));
        // Stays visible but disabled while a boost or a reply is running. boostLastAnswer() makes
        // the same check when called.
        boost[QStringLiteral("enabled")] = !boosting && !m_viewModel->isGenerating();
        menu.append(boost);
    }

    // The submenu is built here just to learn whether any base exists, which costs a fetch of its
    // own.
    if (!knowledgeBaseMenu().isEmpty()) {
        menu.append(divider());
        menu.append(item(QStringLiteral("submenu"), QStringLiteral("Knowledge Base"), QStringLiteral("books.vertical"),
                         QStringLiteral("knowledgeBase")));
    }
    return menu;
}

QVariantList MacChatToolbar::knowledgeBaseMenu() const {
    std::vector<std::shared_ptr<store::KnowledgeBase>> bases;
    if (m_context)
        if (auto rows = m_context->fetch(store::FetchDescriptor<store::KnowledgeBase>{})) bases = std::move(*rows);
    if (bases.empty()) return {};
    // Empty when nothing is chosen. Comparing an empty optional with a base's id is false, so then
    // only the None row is checked.
    const auto selected = selectedKnowledgeBaseId();
    QVariantList menu;
    // The empty string given as its argument is how None travels through trigger();
    // selectKnowledgeBase() turns it into an absent choice.
    auto none = item(QStringLiteral("action"), QStringLiteral("None"),
                     selected ? QStringLiteral("xmark.circle") : QStringLiteral("checkmark"),
                     QStringLiteral("selectKnowledgeBase"), QString());
    none[QStringLiteral("checked")] = !selected;
    menu.append(none);
    for (const auto &base : bases) {
        const bool isSelected = selected == base->id();
        auto entry = item(QStringLiteral("action"), base->name(),
                          isSelected ? QStringLiteral("checkmark") : QStringLiteral("books.vertical"),
                          QStringLiteral("selectKnowledgeBase"), base->id());
        entry[QStringLiteral("checked")] = isSelected;
        menu.append(entry);
    }
    return menu;
}

QVariantList MacChatToolbar::exportMenu() const {
    QVariantList menu{item(QStringLiteral("action"), QStringLiteral("Export as Markdown"), QStringLiteral("doc.richtext"),
                 QStringLiteral("exportMarkdown")),
            item(QStringLiteral("action"), QStringLiteral("Export as Text"), QStringLiteral("doc.plaintext"),
                 QStringLiteral("exportText")),
            item(QStringLiteral("action"), QStringLiteral("Export as JSON"), QStringLiteral("doc.text"),
                 QStringLiteral("exportJSON")),
            item(QStringLiteral("action"), QStringLiteral("Export as PDF…"), QStringLiteral("doc.richtext.fill"),
                 QStringLiteral("exportPDF"))};
    // The share row is added only if the button yields an entry, so the four file exports are
    // there regardless of the share flow.
    if (const auto share = shareButton().entry(QStringLiteral("shareLink"))) menu.append(*share);
    return menu;
}

// Made anew for each use, so exportMenu() and trigger() both work from the current flow. The
// lambda holds its own shared pointer, which keeps the thread alive as long as the button does,
// and reads the transcript only when it is called.
shareviews::ShareMenuButton MacChatToolbar::shareButton() const {
    return shareviews::ShareMenuButton(shareviews::ShareCopy::menuItem, QStringLiteral("link"), m_services.shareFlow,
                                       [thread = m_thread] { return std::optional(share::ShareSources::transcript(*thread)); });
}

// The shape of arg depends on the action: a bool for the toggles, a string for a knowledge base,
// and a map with id and on for mcpServer, whose menu row carries only the server id. An id without
// a branch does nothing; that includes the submenu ids and the four export ids, whose files are
// made by prepareExport().
void MacChatToolbar::trigger(const QString &action, const QVariant &arg) {
    if (action == QLatin1String("search")) toggleSearchBar();
    else if (action == QLatin1String("readAloud")) toggleReadAloud();
    else if (action == QLatin1String("featureTips")) {
        if (m_services.openFeatureTips) m_services.openFeatureTips();
    }
    else if (action == QLatin1String("promptLibrary")) openPromptLibrary();
    else if (action == QLatin1String("savePrompt")) {
        if (!m_screen.inputText().trimmed().isEmpty()) openSavePrompt();
    }
    else if (action == QLatin1String("memoryOff")) setMemoryOff(arg.toBool());
    else if (action == QLatin1String("deleteMemories")) setConfirmDeleteChatMemories(true);
    else if (action == QLatin1String("useTools")) setUseTools(arg.toBool());
    else if (action == QLatin1String("charts")) setChartsAllowed(arg.toBool());
    else if (action == QLatin1String("mcpServer"))
        setMCPServerEnabled(arg.toMap().value(QStringLiteral("id")).toString(), arg.toMap().value(QStringLiteral("on")).toBool());
    else if (action == QLatin1String("boost")) boostLastAnswer();
    else if (action == QLatin1String("selectKnowledgeBase")) selectKnowledgeBase(arg.toString());
    else if (action == QLatin1String("shareLink")) shareButton().press();
}

void MacChatToolbar::openPromptLibrary() {
    // One library at a time: a second request while it is open is ignored, so the existing model
    // and its connections stay in place.
    if (m_promptLibrary || !m_context) return;
    m_promptLibrary = new chatlibrary::PromptLibraryViewModel(*m_context, this);
    connect(m_promptLibrary, &chatlibrary::PromptLibraryViewModel::selected, this, &MacChatToolbar::promptChosen);
    // Queued: the sheet's own handler is still running when it asks to close.
    connect(m_promptLibrary, &chatlibrary::PromptLibraryViewModel::dismissed, this, [this] {
        if (!m_promptLibrary) return;
        // The member is cleared before the signal goes out, so listeners already see the sheet as
        // gone. A second queued dismissal then stops at the check above.
        std::exchange(m_promptLibrary, nullptr)->deleteLater();
        Q_EMIT promptSheetsChanged();
    }, Qt::QueuedConnection);
    Q_EMIT promptSheetsChanged();
}

// Given content takes precedence, even when it is empty; the composer's text is used only when
// none is passed.
void MacChatToolbar::openSavePrompt(const std::optional<QString> &content) {
    if (m_savePrompt || !m_context) return;
    m_savePrompt = new chatlibrary::PromptEditorViewModel(*m_context, nullptr, content.value_or(m_screen.inputText()), this);
    // Queued and released like the prompt library, so the editor is not torn down inside its own
    // signal.
    connect(m_savePrompt, &chatlibrary::PromptEditorViewModel::finished, this, [this] {
        if (!m_savePrompt) return;
        std::exchange(m_savePrompt, nullptr)->deleteLater();
        Q_EMIT promptSheetsChanged();
    }, Qt::QueuedConnection);
    Q_EMIT promptSheetsChanged();
}

// Replaces the text through a cursor because QTextDocument::setPlainText() would clear the undo
// history. An object that is not a QQuickTextDocument is ignored.
void MacChatToolbar::replaceAllAsOneEdit(QObject *quickTextDocument, const QString &text) {
    auto *holder = qobject_cast<QQuickTextDocument *>(quickTextDocument);
    QTextDocument *document = holder ? holder->textDocument() : nullptr;
    if (!document) return;
    QTextCursor cursor(document);
    // The edit block joins the removal and the insertion, so a single undo brings the former text
    // back.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
}

void MacChatToolbar::toggleSearchBar() { m_screen.setShowSearchBar(!m_screen.showSearchBar()); }

void MacChatToolbar::setUseTools(bool on) { setToolsSwitch(*m_thread, on); }

void MacChatToolbar::setChartsAllowed(bool allowed) {
    // Stored per thread before the change is announced. Without defaults the choice lasts only as
    // long as this toolbar.
    if (m_services.defaults) widgets::ChatWidgetPreference(m_services.defaults).setEnabled(allowed, m_thread->id());
    if (viewsupport::setIfChanged(m_chartsAllowed, allowed)) Q_EMIT stateChanged();
}

void MacChatToolbar::setMCPServerEnabled(const QString &serverId, bool on) {
    // The qualifier is needed: inside the class the plain name finds this two-argument member,
    // which hides the free function.
    chatwindow::setMCPServerEnabled(*m_thread, serverId, on);
}

void MacChatToolbar::boostLastAnswer() {
    if (!m_viewModel->isBoosting() && !m_viewModel->isGenerating()) m_viewModel->boostLastAnswer();
}

std::optional<QString> MacChatToolbar::selectedKnowledgeBaseId() const {
    if (!m_services.defaults) return std::nullopt;
    const auto id = knowledge::KnowledgeBaseService::selectedKnowledgeBaseId(*m_services.defaults, m_thread->id());
    // A stored empty id counts as no choice, so callers need to test only for an absent value.
    return id && id->isEmpty() ? std::nullopt : id;
}

void MacChatToolbar::selectKnowledgeBase(const QString &knowledgeBaseId) {
    if (!m_services.defaults) return;
    knowledge::KnowledgeBaseService::setSelectedKnowledgeBase(
        *m_services.defaults, knowledgeBaseId.isEmpty() ? std::nullopt : std::optional(knowledgeBaseId), m_thread->id());
}

// The switch flips even when no read-aloud callbacks are set, so the menu label still follows it.
// Speech is stopped only on turning off, after the new setting has been passed on.
void MacChatToolbar::toggleReadAloud() {
    m_voiceModeEnabled = !m_voiceModeEnabled;
    if (m_services.readAloud.setVoiceModeEnabled) m_services.readAloud.setVoiceModeEnabled(m_voiceModeEnabled);
    if (!m_voiceModeEnabled && m_services.readAloud.stop) m_services.readAloud.stop();
    Q_EMIT stateChanged();
}

// Takes the inverse of what setMemory() expects: off true stores memory as false. The signal is
// sent even without a context, so listeners read the policy again.
void MacChatToolbar::setMemoryOff(bool off) {
    if (m_context) memory::MemoryChatActions::setMemory(!off, *m_thread, *m_context);
    Q_EMIT stateChanged();
}

void MacChatToolbar::deleteChatMemories() {
    if (m_context) {
        const auto deleted = memory::MemoryChatActions::deleteMemories(m_viewModel->threadId(), *m_context);
        // A success also clears the message of an earlier failure.
        m_deleteMemoriesError = deleted ? QString() : memory::MemoryChatActions::Copy::deleteFailed(deleted.error().message());
    }
    refreshChatMemoryCount();
    // The refresh above signals only when the count changed. This one is needed for the error
    // text, for instance when a failed deletion leaves the count as it was.
    Q_EMIT stateChanged();
}

void MacChatToolbar::dismissDeleteMemoriesError() {
    if (m_deleteMemoriesError.isEmpty()) return;
    m_deleteMemoriesError.clear();
    Q_EMIT stateChanged();
}

// Writes the chat to a temporary file, remembers its full path and returns just the file name. An
// empty result means an unknown format or a failed export, and then nothing is pending.
QString MacChatToolbar::prepareExport(const QString &format) {
    // Discards a file left from an earlier preparation, since only one path can be remembered.
    cancelExport();
    using namespace exports;
    // Borrows the PDF naming for the other formats and drops the last suffix only: "a.b.pdf" gives
    // "a.b", so dots in a title survive.
    const QString stem = QFileInfo(MarkdownPDF::fileName(m_thread->title())).completeBaseName();
    std::optional<QString> path;
    if (format == QLatin1String("markdown"))
        path = ExportService::createTempFile(ExportService::exportAsMarkdown(*m_thread), stem, QStringLiteral("md"));
    else if (format == QLatin1String("text"))
        path = ExportService::createTempFile(ExportService::exportAsText(*m_thread), stem, QStringLiteral("txt"));
    else if (format == QLatin1String("json")) {
        if (const auto json = ExportService::exportAsJSON(*m_thread))
            path = ExportService::createTempFile(*json, stem, QStringLiteral("json"));
    } else if (format == QLatin1String("pdf"))
        path = ExportService::exportAsPDF(*m_thread);
    if (!path) return {};
    m_pendingExport = path;
    return QFileInfo(*path).fileName();
}

bool MacChatToolbar::finishExport(const QUrl &destination) {
    // Taking the path out first means an export can be finished only once; another call finds
    // nothing and returns false.
    const auto pending = std::exchange(m_pendingExport, std::nullopt);
    if (!pending) return false;
    // A destination that is not a local file skips the copy and is handled like a failed one.
    if (destination.isLocalFile() && exports::ExportFiles::saveCopy(*pending, destination.toLocalFile())) return true;
    exports::ExportFiles::discard(*pending);  // export fails silently; the user's file is left as it was
    return false;
}

void MacChatToolbar::cancelExport() {
    // Does nothing when no export is pending, so it can be called at any time.
    if (const auto pending = std::exchange(m_pendingExport, std::nullopt)) exports::ExportFiles::discard(*pending);
}

void MacChatToolbar::refreshChatMemoryCount() {
    // The thread is checked against the store before its memories are counted. If it is no longer
    // live, the last count is kept.
    if (!m_context || !m_viewModel->isThreadLive(*m_context)) return;
    const qint64 count = memory::MemoryChatActions::memoryCount(m_viewModel->threadId(), *m_context);
    // An unchanged count sends no signal, which spares listeners a needless update when this is
    // called often.
    if (count == m_chatMemoryCount) return;
    m_chatMemoryCount = count;
    Q_EMIT stateChanged();
}

}  // namespace pellix::chatwindow
