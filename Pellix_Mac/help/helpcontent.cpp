/*
 * Builds the help texts as tables in code: tool cards, tip sections, welcome chips and guide
 * topics, each returned as a fresh vector for the HelpCapabilities passed in. A function first
 * writes out its full table and then removes the rows whose feature is absent, so wording is made
 * even for rows that are dropped. Tips, chips and topics share one filter, listed, which asks
 * isListed about each row; tool cards are matched by tool name alone. Nothing is cached, so a
 * caller sees a changed capability only by calling again. The privacy summary comes straight from
 * PolicyCopy.
 */
#include "Pellix_Mac/help/helpcontent.h"

#include "Pellix_Mac/help/helpkeys.h"
#include "accountviews/pluscopy.h"
#include "shareviews/sharecopy.h"
#include "chatviews/policycopy.h"
#include "cloudagents/agentscopy.h"
#include "memory/memorypolicy.h"
#include "workruntime/workcopy.h"

#include <algorithm>

namespace pellix::help {

using chatviews::PolicyCopy;

namespace {

// Passed to each PolicyCopy function called in this file, so the policy wordings stay on one
// platform. Topic 15 compares it to make the bool for AgentsCopy::guideDetails, which is therefore
// true here; changing this one constant moves both.
constexpr auto mac = PolicyCopy::Platform::mac;

// The literals hold characters outside ASCII, such as °, → and •, so the bytes must be decoded as
// UTF-8. In "72°F" the degree sign is the two bytes C2 B0, which become one character here; read
// as Latin-1 they would show as two. Adjacent literals are joined by the compiler before the call,
// so a long paragraph is still one conversion. Returning a QString also lets + join the text with
// numbers and shortcut names.
QString s(const char *text) { return QString::fromUtf8(text); }

// T can be any row type with a needs and a tool member, which tip cards, welcome chips and guide
// topics have. The rows come in by value, so a caller can hand over a temporary or a moved vector
// without copying the rows, while a vector passed without a move stays as it was.
template <typename T>
std::vector<T> listed(std::vector<T> rows, const HelpCapabilities &capabilities) {
    // The lambda answers true for rows to drop, hence the negation. Survivors keep their written
    // order: with memory false and the other features on, topics 20 and 22 go and 21 stands
    // between 19 and 23. Capturing by reference is enough because the lambda runs only inside this
    // call.
    std::erase_if(rows, [&](const T &row) { return !isListed(row.needs, row.tool, capabilities); });
    // A by-value parameter is moved out on return, so the filtered rows are not copied. The result
    // is empty when no row passes.
    return rows;
}

}  // namespace

// Turns one Needs value into yes or no, and is the one place in this file where that mapping is
// written. The tool argument matters only for Needs::tool; the other cases ignore it. Adding a
// feature takes an enumerator, a capability field and a case here; without the case its rows stay
// hidden through the return at the end.
bool isListed(Needs needs, const QString &tool, const HelpCapabilities &c) {
    // With no default label, a compiler that checks enum switches can report an enumerator that
    // has no case. A default would silence that warning, and a new kind of row would go missing
    // quietly.
    switch (needs) {
    case Needs::always: return true;
    // The name must equal an offered one exactly, as contains compares with case: mcp_weather in
    // offeredTools lists the weather chip, while MCP_Weather would not. In this file the rows that
    // use this case are the ones in welcomeChips.
    case Needs::tool: return c.offeredTools.contains(tool);
    case Needs::dictation: return c.dictation;
    case Needs::voiceConversation: return c.voiceConversation;
    // Governs rows in two tables: the tips Cross-Chat Knowledge and Agent Memory, and guide topics
    // 20 and 22. Agent Memory sits in the group chat section, so that section stays while memory
    // is on, even with discussions off.
    case Needs::memory: return c.memory;
    case Needs::knowledge: return c.knowledge;
    case Needs::globalSearch: return c.globalSearch;
    case Needs::imageStudio: return c.imageStudio;
    // A count decides here instead of a flag, and the card's title quotes the same count. With
    // imageModelCount 0 the title "0 Image Models Available" is still built, but 0 > 0 is false
    // and the card is dropped before the list is returned. The Image Studio rows go by their own
    // flag and do not depend on this number.
    case Needs::imageCatalogue: return c.imageModelCount > 0;
    case Needs::comparison: return c.comparison;
    case Needs::autonomousAgents: return c.autonomousAgents;
    case Needs::discussions: return c.discussions;
    case Needs::workflows: return c.workflows;
    case Needs::personas: return c.personas;
    case Needs::work: return c.work;
    case Needs::spendingCap: return c.spendingCap;
    case Needs::toolPermissions: return c.toolPermissions;
    // Decides guide topic 17 alone. The Code Execution Sandbox tool card goes by the offered name
    // mcp_execute_javascript instead, so the flag and the tool list have to be filled in step for
    // the card and the topic to appear together.
    case Needs::confinedScripts: return c.confinedScripts;
    case Needs::quickChat: return c.quickChat;
    // A textModelCount of 12 lists a tip titled "12 Text Models Available"; 0 or less drops it.
    // Title and test read the same field, so a listed tip cannot announce an empty catalogue.
    case Needs::textCatalogue: return c.textModelCount > 0;
    // Hides or lists whole rows: the included AI tip and topics 11 and 16. The same flag is also
    // passed into the text of other rows, namely the Private by Default tip, topic 8 and the
    // sharing paragraph of topic 14, so changing it alters wording as well as the list of rows.
    case Needs::accountTier: return c.accountTier;
    // The function is tested before it is called, since calling an empty std::function throws
    // std::bad_function_call; where none was set the answer is false. That depends on the order of
    // the two operands. The question is asked afresh for each row checked, so a list shows how
    // things stood when it was built, and a later change needs the list built again.
    case Needs::cloudAgents: return c.cloudAgentsVisible && c.cloudAgentsVisible();
    // Guarded like the case above. It decides the sharing tip and topic 12, which take their title
    // from the same ShareCopy constant. Each list asks for itself, so tips and topics built at
    // different moments can disagree when availability changes in between.
    case Needs::shares: return c.sharesAvailable && c.sharesAvailable();
    // For rows kept in the tables but listed under no capabilities: the Pin & Search, Your Own
    // Server and Backup & Import tips. To bring one into view, change its Needs value to the
    // feature it depends on; setting a capability has no effect on it.
    case Needs::never: return false;
    }
    // Reached only by a value that matches no case, such as an integer cast to Needs or an
    // enumerator added without one. Such a need is answered with false, so the row is hidden
    // instead of describing a feature that may be absent. The return also keeps control from
    // running off the end, which is undefined behaviour in a function that returns a value.
    return false;
}

// Writes eight cards, then keeps those whose last string, the tool name, is offered. The rows are
// given no Needs value, so they do not go through listed. The four tools of welcomeChips appear
// here under the same names, so a chip and its card come and go together; a tool renamed in one
// table has to be renamed in the other.
std::vector<ToolCard> toolCards(const HelpCapabilities &capabilities) {
    // Puts straight double quotes round a prompt that can be typed as it stands, as in "What's the
    // weather in Tokyo?". The Describe Image and sandbox rows use plain s, so their example lines
    // carry no quotes. The stated QString return type matters: if the build makes + yield Qt's
    // lazy string builder, returning that object could leave it referring to temporaries that end
    // with the statement.
    const auto quoted = [](const char *prompt) -> QString { return QLatin1Char('"') + s(prompt) + QLatin1Char('"'); };
    std::vector<ToolCard> rows{
        {s("paintbrush.fill"), s("chart4"), s("Generate Image"),
         s("Create images from text descriptions right in the chat, using a downloaded on-device Stable Diffusion "
           "model when available"),
         quoted("Draw a sunset over mountains with purple sky"), s("mcp_generate_image")},
        {s("function"), s("chart3"), s("Calculator"), s("Evaluate math expressions instantly"),
         quoted("What's 15% of $847?"), s("mcp_calculator")},
        {s("cloud.sun.fill"), s("accentFill"), s("Weather"), s("Get current conditions & forecasts"),
         quoted("What's the weather in Tokyo?"), s("mcp_weather")},
        {s("arrow.left.arrow.right"), s("statusSuccess"), s("Unit Converter"), s("Convert between units of measurement"),
         quoted("Convert 72°F to Celsius"), s("mcp_unit_converter")},
        {s("timer"), s("statusDanger"), s("Timer"), s("Set countdown timers with notifications"),
         quoted("Set a 5 minute timer for my tea"), s("mcp_timer_reminder")},
        {s("text.quote"), s("chart1"), s("Summarize"), s("Condense long text into key points"),
         quoted("Summarize this article: [paste text]"), s("mcp_summarize_text")},
        {s("eye.fill"), s("systemCyan"), s("Describe Image"),
         s("Read the text in an image with on-device text recognition (Tesseract)"),
         s("Attach a screenshot and ask what it says"), s("mcp_describe_image")},
        {s("chevron.left.forwardslash.chevron.right"), s("statusDanger"), s("Code Execution Sandbox"),
         s("The AI can run short JavaScript snippets to calculate or reshape data"),
         s("Write a script to compute the 50th Fibonacci number"), s("mcp_execute_javascript")},
    };
    // Cards follow the table, not the order of offeredTools: with mcp_timer_reminder and
    // mcp_weather offered in that order, the result is Weather, then Timer. The comparison is
    // exact, so a misspelt name in a row hides that card without an error. When no tool is offered
    // the vector comes back empty, and callers have to cope with that.
    std::erase_if(rows, [&](const ToolCard &row) { return !capabilities.offeredTools.contains(row.tool); });
    return rows;
}

// Works in three steps that must keep this order: write out the sections, filter the cards inside
// each, then drop the sections left without cards. A section is given no Needs of its own; whether
// its heading appears follows from its cards.
std::vector<TipSection> tipSections(const HelpCapabilities &capabilities) {
    // Held as a QString and spliced between two literals in the Search Everything tip. Topic 23
    // reads the same key, so both texts follow a change in HelpKeys; a shortcut typed into the
    // wording would let them drift apart.
    const QString searchKey = HelpKeys::globalSearch;
    // A card may end with a Needs value; one that stops after its text takes the default its type
    // declares. The PolicyCopy calls run here for every card, before the filter, so they must work
    // with the feature switched off too. Nothing sorts the list later, so put a new card where it
    // should be read, and give it a Needs value when its feature can be missing, or it will not
    // follow that capability.
    std::vector<TipSection> sections{
        {s("bubble.left.and.bubble.right.fill"), s("systemBlue"), s("Chat Features"), s("Powerful conversation tools"),
         {
             {s("mic.fill"), s("chart5"), s("Voice Input"),
              s("Click the microphone to dictate messages hands-free using on-device speech recognition."),
              Needs::dictation},
             {s("person.crop.circle"), s("chart4"), s("Personas"),
              s("Start chats with built-in personas like Code Expert, Creative Writer, or create your own custom "
                "persona."),
              Needs::personas},
             {s("text.badge.checkmark"), s("statusSuccess"), s("Rich Markdown"),
              s("Responses render with syntax-highlighted code blocks, bold, italic, links, and one-click copy.")},
             {s("square.and.arrow.up"), s("accentFill"), s("Export Chats"),
              s("Export any conversation as Markdown, plain text, JSON or PDF: More › Export chat in the chat's "
                "toolbar.")},
             {s("pin.fill"), s("chart3"), s("Pin & Search"),
              s("Pin important chats from the sidebar. Use the search bar to find any conversation."), Needs::never},
             {s("bookmark.fill"), s("chart3"), s("Bookmarks"),
              s("Right-click any message to bookmark, copy, or regenerate it.")},
             {s("photo.on.rectangle.angled"), s("chart2"), s("Image Attachments"),
              s("Click + to attach images. Multimodal models can describe, analyze, and discuss your images.")},
             {s("sparkles.rectangle.stack.fill"), s("chart5"), s("Charts and Tables"),
              s("Ask for a chart, table or key figures and Pellix draws it natively. Click ⋯ on a chart for Copy as "
                "image or Copy data (CSV); More › Tools has Allow charts and tables for each chat.")},
             {s("arrow.triangle.branch"), s("systemCyan"), s("Conversation Branching"),
              s("Right-click any message and choose 'Branch from Here' to explore alternative directions without "
                "losing your original thread.")},
             {s("brain.head.profile"), s("accentFill"), s("Cross-Chat Knowledge"),
              s("When you start a new chat, related context from past conversations is automatically surfaced so "
                "your AI never forgets."),
              Needs::memory},
             {s("square.split.2x1.fill"), s("chart1"), s("Model Comparison"),
              s("Compare two AI models side-by-side in real time. See which gives better results for your specific "
                "prompt."),
              Needs::comparison},
         }},
        {s("sparkle.magnifyingglass"), s("systemOrange"), s("Autonomous Task Agents"), s("Give it a goal, not a script"),
         {
             {s("target"), s("chart3"), s("Goal-Driven, Not Pre-Scripted"),
              s("Describe what you want done — the agent plans its own next step and re-plans after each result, "
                "rather than following a fixed pipeline you built in advance."),
              Needs::autonomousAgents},
             {s("checkmark.shield.fill"), s("statusSuccess"), s("Approval Before Anything Writes Data"),
              s("Read-only actions (like looking something up) run immediately. Anything that writes data or has a "
                "real-world effect pauses and shows you exactly what it wants to do first."),
              Needs::autonomousAgents},
             {s("arrow.uturn.backward.circle.fill"), s("accentFill"), s("Resumable"),
              s("Every step is saved as it happens — quit the app mid-run and pick it back up later from the "
                "Autonomous Agents list."),
              Needs::autonomousAgents},
         }},
        {s("magnifyingglass"), s("systemGray"), s("Global Search"), s("Find anything, from anywhere in the app"),
         {
             {s("magnifyingglass.circle.fill"), s("textTertiary"), s("Search Everything"),
              s("Click the search icon in the toolbar, or press ") + searchKey +
                  s(", to search across every chat, agent, memory, and knowledge base document at once."),
              Needs::globalSearch},
             {s("text.bubble.fill"), s("accentFill"), s("Jumps to the Match"),
              s("Clicking a message result opens its thread already scrolled to the exact message that matched — not "
                "just the top of the conversation."),
              Needs::globalSearch},
         }},
        {s("photo.on.rectangle.angled"), s("systemPink"), s("Image Studio"), s("A dedicated tab for generating images"),
         {
             {s("square.grid.2x2.fill"), s("chart5"), s("Any Provider, One Place"),
              s("Choose On-Device (Stable Diffusion), Gemini, or OpenAI — each with its own models — from the Image "
                "Studio section of the sidebar."),
              Needs::imageStudio},
             {s("desktopcomputer"), s("statusSuccess"), s("Fully On-Device Option"),
              s("Download a Stable Diffusion model in Settings → Local Image Models to generate images with no "
                "internet connection and no API key."),
              Needs::imageStudio},
             {s("photo.stack.fill"), s("accentFill"), s("Private History"),
              s("Every image you generate is saved on this computer and shown as a history grid — click one to view, "
                "save, or delete it."),
              Needs::imageStudio},
             {s("sparkles.rectangle.stack.fill"), s("chart4"), s("Generate From Any Chat"),
              s("Click the sparkles button next to the message input to generate an image with the same providers, "
                "without leaving your conversation."),
              Needs::imageStudio},
         }},
        {s("person.3.fill"), s("systemPurple"), s("Multi-Agent Group Chat"), s("AI agents discuss topics together"),
         {
             {s("person.3.sequence.fill"), s("chart4"), s("Team Presets"),
              s("Instantly create pre-configured agent teams for code review, brainstorming, debate, and more."),
              Needs::discussions},
             {s("checkmark.circle.fill"), s("statusSuccess"), s("Consensus Voting"),
              s("At the end of a discussion, each agent votes on the outcome. See which ideas won majority support."),
              Needs::discussions},
             {s("doc.text.fill"), s("accentFill"), s("Auto Summary"),
              s("Get an automatic summary of key points and decisions after the discussion concludes."),
              Needs::discussions},
             {s("brain"), s("chart5"), s("Agent Memory"),
              s("AI remembers key facts across conversations with smart extraction, deduplication, and per-agent "
                "memory scoping."),
              Needs::memory},
             {s("arrow.triangle.branch"), s("chart3"), s("Autonomous Workflows"),
              s("Build sequential pipelines where AI agents hand off outputs step-by-step automatically."),
              Needs::workflows},
         }},
        {s("desktopcomputer"), s("systemMint"), s("On-Device Models"), s("Run AI entirely offline on this computer"),
         {
             {s("lock.shield.fill"), s("statusSuccess"), s("Private by Default"), PolicyCopy::tipPrivateByDefault(mac, capabilities.accountTier)},
             {s("creditcard.fill"), s("chart3"), s("Monthly Budget"), PolicyCopy::tipMonthlyBudget(mac),
              Needs::spendingCap},
             {s("checkmark.shield.fill"), s("statusSuccess"), s("Tool Permissions"), PolicyCopy::tipToolPermissions(mac),
              Needs::toolPermissions},
             {s("server.rack"), s("chart2"), s("Your Own Server"), PolicyCopy::tipOwnServer(mac), Needs::never},
             {s("puzzlepiece.extension"), s("chart4"), s("Connectors"), PolicyCopy::tipConnectors(mac)},
             {s("link"), s("chart3"), shareviews::ShareCopy::helpTitle, PolicyCopy::tipShares(mac), Needs::shares},
             {s("sparkles"), s("chart3"), PolicyCopy::includedAIHelpTitle, PolicyCopy::tipIncludedAI(mac), Needs::accountTier},
             {s("function"), s("chart1"), s("Formulas, Edits & Chat Settings"), PolicyCopy::tipReadingAndSettings(mac)},
             {s("waveform.circle.fill"), s("accentFill"), s("Hands-free Voice"), PolicyCopy::tipHandsFreeVoice(mac),
              Needs::voiceConversation},
             {s("externaldrive.fill.badge.checkmark"), s("chart2"), s("Backup & Import"), PolicyCopy::tipBackup(mac),
              Needs::never},
             {s("lock.fill"), s("chart1"), s("App Lock"), PolicyCopy::tipAppLock(mac)},
             {s("cpu"), s("accentFill"), QString::number(capabilities.textModelCount) + s(" Text Models Available"),
              s("Llama 3.2/3.1, Qwen 3/3.5, Gemma 4, Phi-4, SmolLM3, DeepSeek R1, and more — grouped by Lightweight, "
                "Balanced, Powerful, and Coding."),
              Needs::textCatalogue},
             {s("photo.fill"), s("chart4"), QString::number(capabilities.imageModelCount) + s(" Image Models Available"),
              s("Several Stable Diffusion 1.5/2/XL variants, RealVisXL, and SD-Turbo — from single-step Fast "
                "generation up to higher-quality Balanced output."),
              Needs::imageCatalogue},
             {s("wifi.slash"), s("chart3"), s("Works Offline"),
              s("Once downloaded, models work without any internet connection.")},
         }},
    };
    // The loop variable is a reference, so the filtered cards replace the section's own; looping
    // by value would filter copies and change nothing. The move hands the vector to listed, and
    // the assignment refills section.cards straight away, so its moved-from state is not read.
    // With workflows alone off, the group chat section goes from five cards to four.
    for (auto &section : sections) section.cards = listed(std::move(section.cards), capabilities);
    // Has to come after the loop: before it every section still holds cards, so none would go.
    // With globalSearch false, both cards of the Global Search section are filtered out and its
    // heading goes with them. Image Studio and Autonomous Task Agents behave the same way, since
    // one flag governs all the cards in each.
    std::erase_if(sections, [](const TipSection &section) { return section.cards.empty(); });
    return sections;
}

std::vector<WelcomeChip> welcomeChips(const HelpCapabilities &capabilities) {
    // The vector's type is spelt out because a bare braced list gives the compiler nothing to
    // deduce T from. A chip needs its last two fields together: Needs::tool selects the check, and
    // the string after it names the tool to look for. With only mcp_calculator offered, the one
    // chip left is "Calculate something"; with none of the four offered the result is empty.
    return listed(std::vector<WelcomeChip>{
                      {s("paintbrush.fill"), s("Generate an image"), Needs::tool, s("mcp_generate_image")},
                      {s("cloud.sun.fill"), s("Check weather"), Needs::tool, s("mcp_weather")},
                      {s("function"), s("Calculate something"), Needs::tool, s("mcp_calculator")},
                      {s("text.quote"), s("Summarize text"), Needs::tool, s("mcp_summarize_text")},
                  },
                  capabilities);
}

// Returns the topics in written order. The number that opens each row is fixed and is not a
// position: 9, 10 and 13 are not used, and 15 stands before 14. Filtering does not renumber, so a
// topic keeps its number whatever else is hidden. Give a new topic a number no other row has, and
// do not use the number as an index into the result.
std::vector<HelpTopic> guideTopics(const HelpCapabilities &capabilities) {
    // Goes into topic 17, between "is ended after" and "and its result is discarded". A limit of 5
    // reads "about 5 seconds"; zero, which is the field's default, or a negative number reads "a
    // few seconds", so the sentence still holds when no figure was supplied. This code only words
    // the limit and does not set it.
    const QString scriptLimit = capabilities.scriptTimeLimitSeconds > 0
        ? s("about ") + QString::number(capabilities.scriptTimeLimitSeconds) + s(" seconds")
        : s("a few seconds");
    // Some topics vary in text as well as in presence. Topic 14 is listed for work and gains the
    // sharing paragraph only with accountTier; otherwise an empty QString adds nothing. Topic 12
    // hands the two hosts and the support address to plusShares before the filter runs, so that
    // call is made even while share links are unavailable, and its text is then thrown away.
    // Topics 20 and 23 splice in strings from MemoryPolicy and HelpKeys, which have to be edited
    // at their source.
    std::vector<HelpTopic> topics{
        {1, s("Agent Workflows"), s("arrow.triangle.branch"), s("chart4"),
         s("Automate complex tasks by linking multiple AI agents together in a sequential pipeline."),
         s("To use Agent Workflows:\n1. Go to the 'Chats' section.\n2. Click the plus menu and select 'New "
           "Workflow'.\n3. In the workflow thread, click 'Configure Pipeline'.\n4. Define the steps (e.g., Extract "
           "Data, Summarize, Format).\n5. Click 'Run Pipeline' to watch the AI automatically execute your steps in "
           "sequence."),
         Needs::workflows},
        {2, s("Autonomous Task Agents"), s("sparkle.magnifyingglass"), s("chart3"),
         s("Give an agent a goal instead of a fixed pipeline — it plans its own next step, calls tools, and asks for "
           "your approval before anything that writes data."),
         s("Unlike Agent Workflows above (a fixed sequence of steps you design up front), an Autonomous Task Agent "
           "decides its own next action based on what it just learned — closer to delegating a task than running a "
           "script.\n\nTo start one:\n1. Go to the 'Agents' section and choose 'Autonomous Agents'.\n2. Click the + "
           "button, pick an existing agent (its provider, model, and system prompt), and describe your goal in plain "
           "language.\n3. The agent plans a step, then either runs it immediately — for a read-only action, like "
           "looking something up — or pauses and shows you exactly what it wants to do and why, for anything that "
           "writes data or has a real-world effect.\n4. Approve or deny each write action from the run screen. The "
           "agent keeps going — planning, acting, and re-planning based on the result — until it declares the goal "
           "complete or hits its step limit.\n\nEvery step is saved as it happens, so a run survives the app closing "
           "and reopening — pick it back up from the Autonomous Agents list at any time.\n\nThis is the only place in "
           "the app where the AI decides what to do next entirely on its own, rather than following a path you set up "
           "in advance."),
         Needs::autonomousAgents},
        {3, s("Tray Quick Chat"), s("sparkles"), s("chart3"),
         s("A quick chat from the system tray — send a message without opening the main window."),
         s("Click Pellix's icon in the system tray to open a compact quick chat showing your most recently created "
           "conversation; the ask panel opens the same chat from anywhere.\n\n• Type a message in the \"Ask "
           "Pellix…\" field and send — if you don't have a conversation yet, this starts a new one automatically.\n• "
           "\"New Chat\" starts a fresh conversation.\n• \"Open\" brings the full Pellix window to the front.\n\nNote: "
           "the quick chat is intentionally lightweight — replies are a single non-streaming response from your "
           "default agent, with no tool-calling. For streaming, tools, or picking a specific agent, use \"Open\" to "
           "switch to the full app window."),
         Needs::quickChat},
        {4, s("Local On-Device AI"), s("cpu"), s("statusSuccess"),
         s("Run text models entirely on this computer: your prompts are not sent to an AI service, and they work "
           "offline once downloaded."),
         s("To use local text models:\n1. Go to Settings > Local Models, or open the model picker in a chat.\n2. "
           "Download a quantized GGUF model — models are grouped by category (Lightweight, Balanced, Powerful, Coding) "
           "and each shows whether it's compatible with this computer's memory.\n3. In any chat, click the Provider "
           "icon at the top and select 'Local On-Device'.\n4. Your conversations are now processed entirely on this "
           "computer by llama.cpp, on the CPU.\n\nThe catalogue checks this computer's physical memory before you "
           "download, so you can see at a glance whether a model will run well.")},
        {5, s("Charts & Tables"), s("chart.bar.xaxis"), s("chart5"),
         s("Ask for a chart, a table or key figures and Pellix draws it natively in the chat."),
         s("When numbers are easier to see than to read, the AI can add a chart, a table or a few key figures to its "
           "reply. Pellix draws them itself from the numbers the AI gives it: bar, line, area, pie, donut and scatter "
           "charts, plain tables and key-figure cards.\n\nTry asking: 'Compare these three quarters in a bar chart' or "
           "'Show those results as a table'.\n\n• Click the ⋯ button on a chart for Copy as image or Copy data (CSV). "
           "'Show data table' lists every number behind a chart.\n• A chart is only data. It cannot run code, open "
           "links or load pictures. If the data the AI sends is malformed, you see it as a plain table or as text "
           "instead, with a short note saying why.\n• ") +
             PolicyCopy::chartsSwitch(mac) +
             s("\n• A chart is only as good as the numbers behind it. The AI is asked to chart only figures it was "
               "given or worked out, but check them. Small on-device models sometimes get the format wrong; you then "
               "see the table or text version.")},
        {6, s("Formulas, Edits & Chat Settings"), s("function"), s("chart1"),
         s("LaTeX formulas, editing a sent message, per-chat settings and how long chats are summarised."),
         PolicyCopy::readingAndSettings(mac)},
        {7, s("Hands-free Voice"), s("waveform.circle.fill"), s("accentFill"),
         s("Talk with your agent without touching the keyboard, interrupt it, and what stays on this computer."),
         PolicyCopy::handsFreeVoice(mac), Needs::voiceConversation},
        {8, s("Spending Cap & Permissions"), s("checkmark.shield.fill"), s("statusSuccess"),
         s("How the monthly budget, the one-click raise, tool permissions and outside text work."),
         PolicyCopy::spendingAndPermissionsTopic(mac, capabilities.accountTier)},
        {11, accountviews::PlusCopy::helpTitle, s("sparkles"), s("chart3"),
         s("An account is optional and only needed for Plus. What it stores and where it goes."),
         PolicyCopy::plusAccount(mac), Needs::accountTier},
        {12, shareviews::ShareCopy::helpTitle, s("link"), s("chart3"), shareviews::ShareCopy::helpDescription,
         PolicyCopy::plusShares(mac, capabilities.accountServerHost, capabilities.shareHost, capabilities.supportEmail),
         Needs::shares},
        {15, cloudagents::AgentsCopy::guideTitle(), s("clock.badge.checkmark"), s("chart2"),
         cloudagents::AgentsCopy::guideDescription(), cloudagents::AgentsCopy::guideDetails(mac == PolicyCopy::Platform::mac), Needs::cloudAgents},
        {14, workruntime::WorkCopy::guideTitle, s("folder.badge.gearshape"), s("systemTeal"),
         workruntime::WorkCopy::guideDescription,
         s("Work mode gives an agent folders you choose and a goal. It makes a plan you read first, then works "
           "through it step by step; every file it reads or changes is shown as it happens, and anything that writes "
           "asks you first. Pause, resume or stop a run at any time; its steps stay in the project's history.") +
             (capabilities.accountTier ? s("\n\n") + workruntime::WorkCopy::sharingParagraph() : QString()),
         Needs::work},
        {16, PolicyCopy::includedAIHelpTitle, s("sparkles"), s("chart3"),
         s("Optional, part of Plus: replies without your own API key, within a monthly allowance."),
         PolicyCopy::plusIncludedAI(mac), Needs::accountTier},
        {17, s("Code Sandbox"), s("terminal.fill"), s("accentFill"),
         s("The AI can run short JavaScript snippets to calculate or reshape data, then use the result in its "
           "answer."),
         s("When tools are on, the AI can write a small JavaScript snippet (for data parsing or maths, say) and run "
           "it. Each snippet runs in its own short-lived worker process, confined by Landlock and seccomp: no files, "
           "no network, no access to your chats, memories or keys. A snippet that loops forever or grows too large "
           "is ended after ") +
             scriptLimit +
             s(" and its result is discarded. It is a calculator for the AI, not a security product."),
         Needs::confinedScripts},
        {18, s("Tools & MCP"), s("wrench.and.screwdriver.fill"), s("systemMint"),
         s("Let the AI use built-in on-device tools, or connect your own MCP servers for external data and actions."),
         s("Open More › Tools in any chat's toolbar (or the tools section when setting up a Group Discussion or "
           "Agent) to turn tools on or off. The AI decides when to use a tool based on your message — just ask "
           "naturally.\n\nBuilt-in Tools (always available, no setup):\n• Calculator, Weather, Unit Converter — quick "
           "everyday lookups.\n• Timer/Reminder — schedules a desktop notification.\n• Calendar Events, Reminders — "
           "writes iCalendar files you can open in your calendar.\n• Contacts — looks up a phone number or email by "
           "name in your vCard files.\n• Files — reads and writes text files in the app's own private storage.\n• PDF "
           "Text Extraction — reads the contents of a PDF you've attached.\n• Clipboard — reads or copies text to the "
           "system clipboard.\n• Describe Image — reads the text in an attached image (Tesseract).\n• Generate Image — "
           "creates images in the chat.\n• Summarize Text, Code Sandbox — text summarization and sandboxed JavaScript "
           "execution.\n• Web Search & Fetch URL — built in.\n\nCustom MCP Servers:\nGo to Settings → MCP Servers to "
           "connect your AI to external tools via the Model Context Protocol — local processes (stdio) or remote "
           "servers (SSE or streamable HTTP), giving it access to your filesystem, databases, or any service with an "
           "MCP integration.\n\nProvider Support:\nOpenAI, Anthropic, Gemini, Ollama, and OpenRouter all support "
           "tools natively. Local on-device (GGUF) models support tools on a best-effort basis — reliability varies "
           "by model, and larger models do better.")},
        {19, s("Actions & Command Line"), s("mic.fill"), s("chart3"),
         s("Run Pellix's actions from your launcher, the desktop search or a terminal."),
         s("Pellix offers its actions to the rest of your desktop.\n\nLauncher:\nRight-click Pellix in your dock or "
           "application menu for its ten actions, such as Ask AI, Summarize, Translate or Voice Conversation. Each "
           "opens a small form for its details; Run shows the answer, and Copy puts it on the clipboard.\n\nDesktop "
           "search:\nType words such as \"summarize\", \"ask pellix\" or \"translate this\" into GNOME's "
           "Activities search or KDE's KRunner and choose the result to open its form. Only the actions' fixed "
           "phrases are matched while you type: nothing you type is sent anywhere.\n\nCommand line:\n• pellix --ask "
           "\"Your question\" prints the answer.\n• pellix --run SummarizeTextIntent text=- summarizes what you "
           "pipe in; any action runs this way, its parameters written as name=value.\n• pellix --list names every "
           "action, and pellix --entities AgentQuery lists your agents.\nThe command line talks to the running "
           "Pellix, which the session starts in the background when needed.\n\nWhile the app lock is on, actions "
           "that would read your chats, agents or memories are refused until you unlock Pellix.")},
        {20, s("Memory & Knowledge"), s("brain.fill"), s("chart5"),
         s("Your AI remembers key facts, decisions, and preferences across all conversations."),
         s("Pellix includes a vector memory system that gives your AI persistent knowledge across "
           "conversations.\n\nHow It Works:\n• Smart Extraction — AI automatically identifies key facts, decisions, "
           "and preferences from each conversation turn instead of storing raw text.\n• Deduplication — Duplicate "
           "facts are automatically detected and merged, keeping your memory clean.\n• Categories — Memories are "
           "tagged as Facts, Decisions, Preferences, Summaries, or User Notes for easy browsing.\n• Decay & "
           "Prioritization — Recent and frequently accessed memories rank higher. Pinned memories never "
           "expire.\n\nCreating Memories:\n• Automatic — Enable \"Auto-store\" in the Memory section. Each "
           "conversation turn is processed automatically.\n• \"Remember This\" — Right-click any AI response and "
           "choose \"Remember This\" to save it as a pinned memory.\n• Manual — Click the + button in the Memory "
           "section to write your own memory (e.g., \"My project uses C++23\").\n\nPer-Agent Memory:\nIn Group "
           "Discussions, each agent has their own scoped memory alongside shared cross-thread knowledge.\n\n") +
             memory::MemoryPolicy::offSwitchHelp +
             s("\n\nKnowledge Bases:\nAdd PDFs, text, or Markdown files as a Knowledge Base, then attach it to any "
               "chat so answers are grounded in your own documents. Watched folders keep a base up to date as their "
               "files change.\n\nThread Summarization:\nWhen you leave a chat with 5+ messages, the entire "
               "conversation is automatically summarized and stored as a high-importance memory."),
         Needs::memory},
        {21, s("Conversation Branching"), s("arrow.triangle.branch"), s("systemCyan"),
         s("Branch any conversation from a specific point to explore alternative directions without losing your "
           "original thread."),
         s("To branch a conversation:\n1. Right-click any message in a chat.\n2. Choose \"Branch from Here\" in the "
           "context menu.\n3. A new conversation is created with all messages up to that point.\n4. Continue the "
           "branched thread in a completely new direction.\n\nYour original conversation remains untouched. This is "
           "perfect for:\n• Exploring \"what if\" scenarios\n• Trying different approaches to a problem\n• "
           "Preserving a good conversation while testing new ideas")},
        {22, s("Cross-Chat Knowledge"), s("brain.head.profile"), s("accentFill"),
         s("When you start a new conversation, Pellix automatically searches your memory for related past "
           "discussions and offers to inject that context."),
         s("How It Works:\n1. Start a new chat and send your first message.\n2. Pellix searches your vector memory "
           "for related conversations.\n3. If strong matches are found, a card appears at the top showing the related "
           "context.\n4. Click \"Include Context\" to inject that knowledge, or \"Skip\" to continue without "
           "it.\n\nThis means your AI can build on previous conversations automatically — it won't \"forget\" what "
           "you discussed last week about a project."),
         Needs::memory},
        {23, s("Global Search"), s("magnifyingglass"), s("textTertiary"),
         s("Search across every chat, agent, memory, and knowledge base document at once — not just the one screen "
           "you're currently on."),
         s("To search everything:\n1. Click the search icon in the toolbar, or press ") + HelpKeys::globalSearch +
             s(".\n2. Type at least two characters — results appear grouped by type: Chats, Messages, Agents, "
               "Memories, and Knowledge Base.\n3. Click any result to jump straight to it — a message result opens "
               "its thread scrolled to the exact message that matched.\n\nThis is different from a chat's own search (") +
             HelpKeys::searchInChat +
             s(" inside an open chat, which only searches that one thread) — Global Search looks across your entire "
               "library at once."),
         Needs::globalSearch},
        {24, s("Model Comparison"), s("square.split.2x1.fill"), s("chart1"),
         s("Compare responses from two different AI models side-by-side in real time."),
         s("To compare models:\n1. Click the plus menu and select \"Compare Models\".\n2. Choose two providers and "
           "models to pit against each other.\n3. Type your prompt — both models respond simultaneously.\n4. See "
           "results side-by-side with streaming, token counts, and speed metrics."),
         Needs::comparison},
        {25, s("Image Studio"), s("photo.on.rectangle.angled"), s("chart5"),
         s("Generate images with any provider — on-device Stable Diffusion, Gemini, OpenAI, Ollama, or your own "
           "custom provider — and keep a private history of everything you create."),
         s("Open the Image Studio section, choose a provider and a model, describe the image and click Generate. "
           "Every image you generate is saved on this computer and shown as history there."),
         Needs::imageStudio},
        {26, s("Image Attachments"), s("photo.badge.plus"), s("chart2"),
         s("Attach images to your messages and let multimodal AI models analyze, describe, and discuss them."),
         s("To attach images:\n1. Click the + button next to the text input.\n2. Select one or more images.\n3. "
           "Preview thumbnails appear above the input — click X to remove any.\n4. Type your question and "
           "send.\n\nImages are automatically resized and compressed for the provider. Works with:\n• OpenAI (GPT-4o, "
           "GPT-4 Vision)\n• Anthropic (Claude Sonnet/Opus)\n• Google (Gemini Pro/Flash)\n• Ollama (LLaVA, Llama "
           "Vision)\n• OpenRouter (any vision model)\n\nNote: this is for the AI to look at an image you provide. To "
           "have the AI generate a new image instead, ask for one in the chat.")},
    };
    // The filter runs last, on the finished table. Moving topics in spares a copy of the rows, and
    // the variable must not be read afterwards.
    return listed(std::move(topics), capabilities);
}

// Takes the one flag it needs, so a caller can get the summary without filling a HelpCapabilities.
// Going through this wrapper leaves the platform choice to the constant above, so the summary is
// worded for the same platform as the tips and topics.
QString privacySummary(bool accountTier) { return PolicyCopy::privacySummary(mac, accountTier); }

}  // namespace pellix::help
