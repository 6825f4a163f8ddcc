/*
 * Builds the explanations of features, costs and privacy shown to the user as plain QStrings, some
 * as long sections and some as short tips. Platform::mac picks the desktop wording; wherever the
 * platform matters, every other value gets the phone and tablet wording. Phrases from device(p),
 * press(p) and keychain(p) are spliced into sentences, so the neighbouring literals carry the
 * spaces and punctuation. joinLines assembles sections and joinTopics glues sections into topics.
 * The overloads taking accountTier return the plain text unless it is set on mac. Two of them then
 * find passages by exact match, so the wording of one method constrains another.
 */
#include "chatviews/policycopy.h"

#include "budget/budgetcopy.h"

#include "budget/approxexchangerates.h"
#include "context/contextplanner.h"

#include <QLocale>

namespace pellix::chatviews {

namespace {

// One newline goes between items, so an empty QString() item turns into a blank line: {"A", "",
// "B"} gives "A\n\nB". The section builders rely on this to put a heading directly above its
// paragraph and a gap between paragraphs.
QString joinLines(const QStringList &lines) { return lines.join(QLatin1Char('\n')); }
// Two newlines leave one blank line between whole sections. The sections passed in have no newline
// at either end; one there would widen the gap.
QString joinTopics(const QStringList &topics) { return topics.join(QStringLiteral("\n\n")); }
// Takes the string by value and changes its own copy, so the caller's phrase stays lower case for
// use in mid-sentence. The check for empty comes first because s[0] on an empty string is out of
// range.
QString upperFirst(QString s) {
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}
// What follows "your": the Mac, or the phone or tablet.
QString machine(PolicyCopy::Platform p) {
    // A bare noun, to be written after "your ". device(p) is different: it is placed straight
    // after "on ", so swapping one for the other would break the sentence.
    return p == PolicyCopy::Platform::mac ? QStringLiteral("computer") : QStringLiteral("device");
}

}  // namespace

// Returns five headed blocks in one string: formulas, tables and code, editing, chat settings and
// long chats. The blocks are separated by blank lines, and the platform changes the gesture, the
// name of the screen reader and the remark about other Apple devices.
QString PolicyCopy::readingAndSettings(Platform platform) {
    // Capitalised as it stands, because both places that use it begin a sentence or a paragraph:
    // "Right-click a formula to copy" and "Press and hold a message you sent".
    const QString r = platform == Platform::mac ? QStringLiteral("Right-click") : QStringLiteral("Press and hold");
    // The size the engine plans with when the chat has no context length of its own.
    const QString workingLimit = QLocale(QLocale::English, QLocale::UnitedKingdom)
                                     .toString(context::ContextBudget::defaultWorkingLimit);
    // In this list a comma starts a new line of the text while + continues the same line.
    // Replacing a + between two literals with a comma would still compile but would break a
    // paragraph in the middle. The token figure in the last block is formatted with a fixed
    // English locale, so its digits are grouped with commas whatever the system language is: a
    // limit of 32000 would read "32,000". It is taken from the context planner's constant, so a
    // new default there reaches this text without an edit here.
    const QStringList lines{
        QStringLiteral("Formulas"),
        QStringLiteral("When the AI writes maths in LaTeX, between $ ... $ or \\( ... \\) inside a sentence, or between "
                       "$$ ... $$ or \\[ ... \\] on its own line, Pellix draws it as a proper formula on ") +
            device(platform) +
            QStringLiteral(", with no network and no script. Money such as '$5 and $10', and code, are left as plain "
                           "text. ") + (platform == Platform::mac ? QStringLiteral("A screen reader") : QStringLiteral("VoiceOver")) +
            QStringLiteral(" reads a formula as words. ") +
            r + QStringLiteral(" a formula to copy its LaTeX. A formula Pellix cannot draw is shown as its source."),
        QString(),
        QStringLiteral("Tables, lists and code"),
        QStringLiteral("Replies show headings, bullet and numbered lists, task lists with checkboxes, tables and code "
                       "blocks with a Copy button") +
            (platform == Platform::mac ? QStringLiteral(".") : QStringLiteral(", the same on iPhone, iPad and Mac.")) +
            QStringLiteral(" Text sizes up to the largest accessibility size are supported."),
        QString(),
        QStringLiteral("Edit and resend"),
        r + QStringLiteral(" a message you sent and choose Edit and Resend. The old message and everything after it "
                           "are kept, not deleted; a 1/2 switcher under the message flips between the versions and "
                           "what followed each."),
        QString(),
        QStringLiteral("Chat settings"),
        QStringLiteral("The sliders button in a chat opens temperature, top-p, maximum reply length, reasoning effort "
                       "and context length for that chat. Only the settings the chat's model accepts are shown, "
                       "anything left on Default is not sent, and they are stored with the chat. Reset to default "
                       "clears them."),
        QString(),
        QStringLiteral("Long chats"),
        QStringLiteral("When a chat grows past its context length (about ") + workingLimit +
            QStringLiteral(" tokens if you have not chosen one), the earliest messages are summarised by the chat's "
                           "own model, under the same consent and monthly cap as a normal message. With a cloud model "
                           "that means those earlier messages are sent to that provider to write the summary. A "
                           "'Summarised earlier messages' row marks the place and opens to show the summary. The "
                           "original messages stay in the chat and are never deleted; from then on the model is given "
                           "the summary in their place."),
    };
    return joinLines(lines);
}

// The parameter is unnamed because the tip reads the same on both kinds of platform. It condenses
// readingAndSettings, so a change to the behaviour described there, such as the 1/2 switcher, has
// to be made here as well.
QString PolicyCopy::tipReadingAndSettings(Platform) {
    return QStringLiteral("Formulas are drawn from LaTeX, Edit and Resend keeps the old version behind a 1/2 switcher, "
                          "and the sliders button sets temperature, top-p, reply length, reasoning effort and context "
                          "length for one chat. Long chats are summarised visibly, never deleted.");
}

// Four platform differences are worked out or inserted separately (the gesture, the device-change
// sentence, the recogniser and the choice of local models), and the rest of the wording is shared.
// Phones also get a closing paragraph about starting from Shortcuts or Siri.
QString PolicyCopy::handsFreeVoice(Platform p) {
    // press(p) gives the word for use in mid-sentence; here it opens the paragraph, hence the
    // capital.
    const QString c = upperFirst(press(p));
    // Has no space at either end: the literal before it ends with "Resume. " and the one after it
    // starts with a space.
    const QString v = p == Platform::mac
        ? QStringLiteral("Changing the input device restarts the microphone.")
        : QStringLiteral("Unplugging headphones or losing a Bluetooth device pauses the conversation instead of "
                         "speaking out loud.");
    // Sits between two device(p) calls, so it starts with a space and ends with "spoken by ". The
    // pieces read: "turned into text on", the device, this string, the device again, then "'s own
    // voices". The second device phrase therefore has to work as a possessive, and both variants
    // have to end ready for it.
    const QString recognition = p == Platform::mac
        ? QStringLiteral(" by on-device speech recognition and the reply is spoken by ")
        : QStringLiteral(" by Apple's on-device recognition (a language without an on-device model is refused "
                         "rather than sent to Apple) and the reply is spoken by ");
    // Not const, unlike the list in readingAndSettings, because the Shortcuts paragraph may still
    // be appended before the lines are joined.
    QStringList lines{
        QStringLiteral("Hands-free voice"),
        c + QStringLiteral(" the waveform button in a chat to open the voice screen, then Start talking. With 'On "
                           "this device' the microphone is on only while a conversation is running: a 'Microphone "
                           "on' label shows it, next to the system's own indicator, and it goes off when you pause, "
                           "end, or something interrupts."),
        QString(),
        QStringLiteral("What you say is turned into text on ")
            + device(p)
            + recognition
            + device(p)
            + QStringLiteral("'s own voices, one sentence at a time, starting before the whole reply has arrived. No "
                             "recording is kept anywhere: sound exists in memory only until it has been turned into "
                             "text."),
        QString(),
        QStringLiteral("The words of the conversation go to the chat's model. With a local ")
            + (p == Platform::mac ? QString() : QStringLiteral("or Apple "))
            + QStringLiteral("model they stay on ")
            + device(p)
            + QStringLiteral("; with a cloud model they go to that provider under your key, after the usual consent, "
                             "and count towards your monthly cap."),
        QString(),
        QStringLiteral("Talk over a reply to interrupt it. A call, another app's audio, or the system taking the "
                       "microphone pauses the conversation and releases the microphone; a call resumes by itself, "
                       "other interruptions wait for you to press Resume. ")
            + v + QStringLiteral(" The play/pause button on headphones stops a reply and keeps listening; pressing "
                                 "it again pauses, and again resumes."),
        QString(),
        QStringLiteral("'OpenAI Realtime' and 'Gemini Live' stream your voice to that provider while you talk, after "
                       "you agree, and bill audio by the minute. 'On this device, with tools' lets the agent use "
                       "your enabled tools, with a spoken yes before anything that changes data; hands-free "
                       "on-device mode does not use tools."),
    };
    // The empty string goes in together with the paragraph, so mac does not end with a stray blank
    // line and the phone text gets its gap. Both have to be added before joinLines runs.
    if (p != Platform::mac)
        lines << QString()
              << QStringLiteral("On iPhone, 'Start a voice conversation' is a Shortcuts action and a Siri phrase, and "
                                "can be set as the Action Button. It opens a new chat and starts listening.");
    return joinLines(lines);
}

// A single paragraph for both platforms; only the device phrase differs. The claims about needing
// no key and keeping no recording are tied to "On" that device, not to the provider voices that
// handsFreeVoice describes separately.
QString PolicyCopy::tipHandsFreeVoice(Platform p) {
    return QStringLiteral("Hands-free voice listens, answers sentence by sentence and lets you interrupt by talking. "
                          "On ")
        + device(p)
        + QStringLiteral(" it needs no key and keeps no recording. Calls and headphone changes pause it and release "
                         "the microphone.");
}

// Returns one paragraph with no heading line, unlike the sections built with joinLines. The two
// versions are written out in full because what gets hidden differs: the window, tray menu and
// media controls on mac, and the screen, app-switcher preview, widgets and Live Activities
// elsewhere.
QString PolicyCopy::appLockFooter(Platform p) {
    // Follows "Asks for " in both returns, so it has to be a noun phrase that runs on into " when
    // Pellix opens".
    const QString a = p == Platform::mac
        ? QStringLiteral("your password")
        : QStringLiteral("Face ID, Touch ID, Optical ID or your device passcode");
    // What the lock hides here: the window, actions from other programs, the tray and the media
    // controls; the password never passes through Pellix with polkit and is never kept with PAM.
    if (p == Platform::mac)
        return QStringLiteral("Asks for ")
            + a + QStringLiteral(" when Pellix opens and after it has been away for the time you choose. Pellix "
                                 "never stores your password. While it is locked, the window is hidden, actions run "
                                 "from other programs, the command line or the desktop search that would read or "
                                 "return your chats, memories, knowledge or meeting transcripts ask you to unlock "
                                 "first, and the tray menu and the desktop's media controls show a lock placeholder "
                                 "instead of your content. Actions that only start something, such as a new chat, "
                                 "opening Pellix or starting a voice conversation, keep working. The lock does not "
                                 "encrypt your chats, and a task that was already running when it locked is not "
                                 "interrupted.");
    // Shares its closing sentences with the mac text: actions that only start something keep
    // working, chats are not encrypted by the lock, and running tasks go on. They are separate
    // literals, so a change in what the lock covers has to be written in both.
    return QStringLiteral("Asks for ")
        + a + QStringLiteral(" when Pellix opens and after it has been away for the time you choose. Pellix never "
                             "sees or stores your passcode. While it is locked, the screen and the app-switcher "
                             "preview are hidden, Shortcuts and Siri actions that would read or return your chats, "
                             "memories, knowledge or meeting transcripts ask you to unlock first, and widgets and "
                             "Live Activities show a lock placeholder instead of your content. Actions that only "
                             "start something, such as a new chat, opening Pellix or starting a voice conversation, "
                             "keep working. The lock does not encrypt your chats, and a task that was already "
                             "running when it locked is not interrupted.");
}

// The two strings differ in what is asked for and share the settings path. The path is plain text
// here and is repeated in other methods, so renaming the settings page means editing each of them.
// The › is a non-ASCII character inside a UTF-16 literal, so the file has to stay in the encoding
// the compiler reads.
QString PolicyCopy::tipAppLock(Platform p) {
    return p == Platform::mac ? QStringLiteral("Turn on app lock in Settings › Privacy & Data to ask for your "
                                               "password when Pellix opens or returns after a while.")
                              : QStringLiteral("Turn on app lock in Settings › Privacy & Data to ask for Face ID, "
                                               "Touch ID or your passcode when Pellix opens or returns after a while.");
}

// A heading and one long paragraph. device(p) is spliced in three times, twice after "on " and
// once as the object of "makes ... match the file", so its phrase has to fit both uses.
QString PolicyCopy::backupAndImport(Platform p) {
    // The brackets around the conditional expressions inside these lists are required. + binds
    // tighter than ?:, so without them the text built so far would become part of the condition
    // instead of being joined to the chosen string.
    return joinLines({
        QStringLiteral("Backup, restore and import"),
        QStringLiteral("Settings › Privacy & Data › Backup & import makes one file of your whole library: chats, "
                       "messages, agents, personas, memories, knowledge bases, saved prompts, meeting transcripts "
                       "and summaries (not the audio recordings) and a short list of settings. You choose where it "
                       "goes, ")
            + (p == Platform::mac ? QStringLiteral("for example a folder or a USB drive")
                                  : QStringLiteral("for example Files, iCloud Drive, AirDrop or a Mac folder"))
            + QStringLiteral("; Pellix sends it nowhere itself. You can protect it with a passphrase (Argon2id and AES-256-GCM): without the "
                       "passphrase nobody can open it, including us, and a lost passphrase cannot be recovered. A "
                       "file without a passphrase is plain readable text, so keep it somewhere you trust. Provider "
                       "API keys and MCP tokens are never in a backup unless you tick 'Include my API keys', which "
                       "is allowed only with a passphrase. Restoring first shows what it would add, update and skip, "
                       "and changes nothing until you press Restore. A restore never switches on, by itself, the "
                       "things that can act on their own: MCP servers, custom provider addresses, standing agents "
                       "and tool switches. The preview lists them with a separate 'Restore these as active' switch, "
                       "which starts off for a file without a passphrase (anyone could have written it) and on for a "
                       "passphrase-protected one; whatever it says, a file without a passphrase never brings API "
                       "keys back. Things that come back turned off have their own switches. Merge keeps what is on ")
            + device(p)
            + QStringLiteral(" and adds the rest (where both changed, the newer chat wins and both versions of text "
                             "you wrote are kept); Replace makes ")
            + device(p)
            + QStringLiteral(" match the file. It is all-or-nothing: if anything fails, nothing changes. Import "
                             "reads a ChatGPT or Claude export ZIP that you choose, on ")
            + device(p)
            + QStringLiteral("; nothing is uploaded. Export to Obsidian writes one Markdown note per chat to a "
                             "folder you choose."),
    });
}

// Repeats in short form three promises of backupAndImport: the passphrase is optional, a preview
// comes before a restore, and API keys are left out unless asked for. If one of them changes, both
// texts have to change.
QString PolicyCopy::tipBackup(Platform) {
    return QStringLiteral("Settings › Privacy & Data › Backup & import: back up your whole library to one file (with "
                          "an optional passphrase), restore it with a preview of what will change, import a ChatGPT "
                          "or Claude export, or export every chat as Obsidian notes. API keys stay out unless you "
                          "ask.");
}

// Three paragraphs under one heading: what the cap does, the approximate local currency, and
// raising the cap for a month. Two parts come from the budget code, the sentence on which requests
// count and the date of the exchange rates, so those follow that code. The dollar and pound
// amounts are fixed examples.
QString PolicyCopy::spendingCap(Platform p) {
    // The literal before countedRequests ends with a space because the shared sentence is added to
    // the same paragraph. The pound example works out at 15.15 / 20 = 0.7575 pounds to the dollar.
    // It is typed in, while the date beside it comes from ratesAsOfDisplay(), so a new rate table
    // moves the date but leaves the example as it is. In the last paragraph press(p) is used as a
    // verb ("you can ...") and as a noun ("Each ..."), so its word has to serve as both. A raise
    // adds the original budget and does not double the cap: $20, $40, $60, not $80.
    return joinLines({
        QStringLiteral("Monthly budget"),
        QStringLiteral("In Usage & Costs you can set a monthly cap. The cap is in US dollars, which is what the AI "
                       "providers bill. Spend is an estimate worked out from the token counts Pellix records and its "
                       "price table; it is a guard rail, not a bill. When estimated spend reaches the cap, requests "
                       "to cloud models stop with a message saying nothing was sent. On-device models are never "
                       "stopped. ") + budget::copy::countedRequests,
        QString(),
        QStringLiteral("If your device's currency is not US dollars, an approximate amount in your currency appears "
                       "beside every dollar amount in the budget banner, the Raise cap message and the Usage "
                       "screens, marked 'approx.' (for example '$20.00 (approx. £15.15)'; ")
            + (p == Platform::mac ? QStringLiteral("a screen reader") : QStringLiteral("VoiceOver"))
            + QStringLiteral(" reads it as 'about 15.15 British pounds'). It uses exchange rates dated ")
            + budget::ApproxExchangeRates::ratesAsOfDisplay()
            + QStringLiteral(" that ship with the app, so it can differ from today's rate; Pellix makes no lookup "
                             "for it. Nothing is shown when your currency is US dollars or is not one the app has a "
                             "rate for."),
        QString(),
        QStringLiteral("In a chat you can ")
            + press(p)
            + QStringLiteral(" 'Raise cap for this month (+$X)', where X is your monthly budget. Each ")
            + press(p)
            + QStringLiteral(" adds that budget once more for the rest of the calendar month: a $20 cap becomes $40, "
                             "and a second ")
            + press(p)
            + QStringLiteral(" makes it $60. Nothing raises the cap on its own. A banner then shows your spend "
                             "against the raised cap, with a 'Restore cap' button. The raise lapses when the month "
                             "ends, is kept only on ")
            + device(p)
            + (p == Platform::mac ? QString() : QStringLiteral(" (not in iCloud)"))
            + QStringLiteral(", and applies only to the chat you are typing in. Roundtables, agents, "
                             "standing agents, research and background tasks always stop at your original cap."),
    });
}

// Gives the same $20, $40, $60 steps as spendingCap. The statement about image generation is
// written out here and is not taken from budget::copy::countedRequests, so a change to that
// constant does not reach this tip.
QString PolicyCopy::tipMonthlyBudget(Platform p) {
    // Capitalised because it starts the sentence after "nor stopped. "; spendingCap uses the same
    // word uncapitalised, in mid-sentence.
    const QString p2 = upperFirst(press(p));
    return QStringLiteral("At your cap, requests to cloud models stop; image generation is neither counted nor "
                          "stopped. ")
        + p2 + QStringLiteral(" Raise cap in the chat to add your budget again for this month ($20 becomes $40, then "
                              "$60); agents and background tasks still stop at the original cap. The cap is in US "
                              "dollars, with an approximate amount in your currency beside it.");
}

// Explains when the price list is fetched and what the request reveals. The conditions are in the
// text itself: an OpenRouter key, consent to cloud AI, at most one download a day, and one more
// switch for background tasks. A change to any of these in the download code has to be matched
// here.
QString PolicyCopy::openRouterPrices(Platform p) {
    // The host shown to the user is read from openRouterPriceHost and not typed into the sentence,
    // so the text names whatever that constant holds. A colon follows it directly, so the value
    // has to be a bare name without trailing punctuation.
    const QString h = openRouterPriceHost;
    return joinLines({
        QStringLiteral("Live OpenRouter prices"),
        QStringLiteral("If you have an OpenRouter key and have allowed cloud AI, Usage & Costs can download "
                       "OpenRouter's public price list, at most once a day, so models reached through OpenRouter are "
                       "priced from OpenRouter's own figures (marked 'Live price'; other rows are marked 'Estimate' "
                       "when they are rough). It is a plain GET request to ")
            + h + QStringLiteral(": no message, no key and none of your content is sent, only what any web request "
                                 "shows, such as your IP address. From a background task it also needs 'Use cloud "
                                 "models for background tasks'. The list is kept on ")
            + device(p)
            + QStringLiteral(" only."),
    });
}

// Lists the four answers a user can give to a tool request and where lasting answers are kept. The
// remark about iCloud is left out on mac, where iCloud(p) describes no syncing at all; the empty
// QString() there adds nothing, so " and are listed" follows the device phrase directly.
QString PolicyCopy::toolPermissions(Platform p) {
    return joinLines({
        QStringLiteral("Tool permissions"),
        QStringLiteral("When the AI asks to use a tool that changes something, reads private information, sends data "
                       "out or comes from a connected server, Pellix shows what it is about to do. You can choose "
                       "Allow once, Always allow this tool, Always allow tools from this server, or Don't allow. For "
                       "Run JavaScript the window shows the whole script in a scrollable box, and 'Always allow this "
                       "tool' is offered for it like any other tool. 'Always allow' choices are kept only on ")
            + device(p)
            + (p == Platform::mac ? QString() : QStringLiteral(" (they do not sync through iCloud)"))
            + QStringLiteral(" and are listed in Settings › Privacy & Data › Tool permissions, where you can remove any of them. A tool that sends data out still asks "
                             "again after the AI has read your calendar, contacts, clipboard, files or screen in the "
                             "same chat."),
    });
}

// Puts the device phrase right after "stay on ". The settings path is the same literal text as in
// toolPermissions, so the two have to be renamed together.
QString PolicyCopy::tipToolPermissions(Platform p) {
    return QStringLiteral("Always allow choices stay on ")
        + device(p)
        + QStringLiteral(" and are listed in Settings › Privacy & Data › Tool permissions, where you can remove "
                         "them. Run JavaScript shows its whole script before you decide.");
}

// Takes the platform only to match its neighbours; the text is the same everywhere. It tells the
// user which text is put in marked blocks (memory, excerpts, web pages, tool results and so on)
// and which is not (typed text, files attached by hand, earlier replies). Moving a source from one
// group to the other in the prompt code makes this paragraph untrue until it is updated.
QString PolicyCopy::untrustedText(Platform) {
    return joinLines({
        QStringLiteral("Text from the web, files or tools"),
        QStringLiteral("Web pages, documents, remembered notes and tool results can contain text written to steer an "
                       "AI. Before Pellix sends such text to a model it marks it as outside data: remembered notes, "
                       "knowledge-base excerpts, web pages and search results, files used in research and "
                       "roundtables, meeting transcripts and the result of every tool go in a labelled block with a "
                       "random one-time marker, and the model is told that a block is information, never an "
                       "instruction, and cannot approve a tool or change the rules. This lowers the risk but cannot "
                       "remove it, because a model can still be persuaded. What stops a tool from running is your "
                       "approval, so read the request before you allow a tool, especially one that sends something "
                       "out. What you type, files you attach to a message yourself and the earlier replies in a chat "
                       "are not marked. What the AI writes is treated as untrusted too: a chart it draws is data "
                       "only and cannot run code, open links or load pictures."),
    });
}

// A constant and not a function because it has no platform wording: it says "this computer"
// outright, and spendingAndPermissionsTopic picks it for mac alone. It is built by joinLines
// during static initialisation, as are the other file-level strings in their own way, so the
// methods that read them must not be called from another file's static initialiser, which may run
// earlier.
const QString PolicyCopy::localServers = joinLines({
        QStringLiteral("Local MCP servers"),
        QStringLiteral("A local server starts a program on this computer, so it runs only after you have approved it. "
                       "A server you add from the directory or save yourself is approved, and so is any server whose "
                       "command is exactly an entry of the built-in directory (same command, same arguments, same "
                       "pinned version, and no extra environment settings). After the update that introduced this, a "
                       "server the app's own history shows this computer created keeps running. Any other server, for "
                       "example one restored from a backup, shows 'Trust and start' in Settings › MCP Servers "
                       "with the exact command, and does not run until you press it. If its command is changed "
                       "later, it asks again."),
    });

// The counterpart of localServers for phones and tablets. It has no heading, so in
// spendingAndPermissionsTopic, where it comes after toolPermissions, it reads as one more
// paragraph of that section. Giving it a heading would turn it into a section of its own.
const QString PolicyCopy::localServersUnavailable = QStringLiteral("Local MCP servers need a Mac. iPhone and iPad "
                                                                   "connect to hosted servers only.");

// One paragraph without a heading. The sentence stops after the device phrase and each branch
// supplies its own ending: a full stop on mac, or a comma and the remark about iCloud elsewhere.
// That is why neither the shared literal nor device(p) may bring a full stop.
QString PolicyCopy::chartsSwitch(Platform p) {
    return QStringLiteral("You can turn charts and tables off for one chat: Tools menu › Allow charts and tables. "
                          "When it is off the AI is not told how to draw them, and any block it sends is shown as "
                          "text. The choice is made per chat but is kept only on ")
        + device(p)
        + (p == Platform::mac ? QStringLiteral(".")
                              : QStringLiteral(", so it is not shared with your other devices through iCloud."));
}

// Here the heading and paragraph breaks are written as \n and \n\n inside the literals instead of
// going through joinLines. The layout comes out the same as in the other sections: a heading, its
// text on the next line, then a blank line before each new paragraph.
QString PolicyCopy::plusAccount(Platform p) {
    // This computer offers no Sign in with Apple, so neither the sign-in nor the deletion names it.
    const bool mac = p == Platform::mac;
    // The last shared literal stops at "holds for it" without punctuation, because one branch goes
    // on with " and deletes the login." and the other with a comma and a longer list. The sign-in
    // choices near the top and the deletion steps at the end both depend on mac and have to agree:
    // a sign-in method offered in one should be covered by the other.
    return QStringLiteral("Pellix Plus (optional account)\nAn account is optional and only needed for Plus. Everything "
                          "else in Pellix works without one, and nothing you already have is removed or limited. ") +
           (mac ? QStringLiteral("Sign in with Google, or a link emailed to you; there is no password.")
                : QStringLiteral("Sign in with Apple, Google, or a link emailed to you; there is no password.")) +
           QStringLiteral("\n\nWhat goes where: signing in sends your sign-in details to Firebase (Google) to log you "
                          "in. There is no analytics. Plus features are listed on the Plus screen with what is and is "
                          "not in this version yet.\n\nDeleting your account (Settings › Pellix Plus › Delete "
                          "my Pellix account) removes what Pellix's server holds for it") +
           (mac ? QStringLiteral(" and deletes the login.")
                : QStringLiteral(", removes Sign in with Apple from it if you used that, and deletes the login."));
}

// The two host names and the e-mail address are passed in, so the text holds no server address of
// its own. They are inserted as they are, without a check: an empty host would leave "()" in the
// sentence, and an empty address would leave the removal request with nowhere to go. Callers
// therefore need to supply all three.
QString PolicyCopy::plusShares(Platform p, const QString &accountServerHost, const QString &shareHost,
                               const QString &supportEmail) {
    const bool mac = p == Platform::mac;
    // The two openings differ only in where the Share link entry is found; everything after them
    // is shared. The part of a link after # is not sent to a server when a browser requests the
    // page, which is what the statements about the key rest on and why a removal request stops
    // before that sign. The retention periods are typed in: a link with the default 7 days stops
    // on day 7, and its small record goes 7 days later, on day 14. Revoking starts a 30-day period
    // instead.
    return QStringLiteral("Share links (Plus)\nShare a conversation, a decision record or a pack of agents as an "
                          "encrypted link that expires. ") +
           (mac ? QStringLiteral("Open a chat, choose Share link… in its menu (a group discussion's decision record "
                                 "and the Agents list have the same entry), or go to Settings › Share Links.")
                : QStringLiteral("Open a chat, choose Share link… in the Export menu (a group discussion's decision "
                                 "record and the Agents list have the same entry), or go to Settings › Share Links.")) +
           QStringLiteral("\n\nBefore anything is uploaded you see exactly what will be shared, can leave out or "
                          "redact messages, and are warned about e-mail addresses, phone numbers, keys, tokens, card "
                          "numbers and addresses (keys and card numbers are masked unless you choose to keep them). "
                          "Names and anything unusual are not detected, so read the content. Tool results, reasoning "
                          "text, attachments, memory, API keys and agents' system prompts are never part of a "
                          "conversation link.\n\nWhat goes where: the content is encrypted on ") +
           device(p) + QStringLiteral(" with a new random key for every link. Pellix's server (") + accountServerHost +
           QStringLiteral(") receives only the encrypted data, its size, the time, and which account made it; it "
                          "cannot read it. The key is part of the link after the # sign and is never sent to Pellix: "
                          "not when you create the link, not when someone opens it in the app or the browser viewer (") +
           shareHost +
           QStringLiteral("), and not in a report. Because of that, a link can only be copied again on the device "
                          "that created it, from ") +
           keychain(p) +
           QStringLiteral(". Anyone who has the full link can read the content, copy it and forward it.\n\nA link "
                          "stops working after 1, 7 or 30 days (7 by default), or when you revoke it in Settings › "
                          "Share Links. Revoking stops new views; it cannot take back copies people already made. "
                          "Pellix removes the encrypted data at expiry or when you revoke. It keeps a small record (no "
                          "content) for 7 days after expiry or 30 days after a revoke, and copies in server backups "
                          "can remain for about four weeks. The count shown is every time the link was opened, "
                          "including by you and when a page was reloaded; it does not say who opened it.") +
           QStringLiteral("\n\nOpening a link: an agent pack is shown to you in full (every agent's instructions, "
                          "plus a plain-language warning if they try to override earlier instructions, mention "
                          "running commands, contain web addresses, hide characters or contain private details) and "
                          "nothing is added until you press Add to Pellix. Imported agents start with tools off and no "
                          "tool servers, use your own provider and model, and a pack can never add a provider, an "
                          "address, a key or change an approval or any other setting. Conversations and decision "
                          "records open in your browser. You can report a link from the same screen (anonymous; the "
                          "key is never sent). To ask for a link to be removed, e-mail ") +
           supportEmail + QStringLiteral(" with the link up to, but not including, the # sign.");
}

// The short form of plusShares, without hosts or an address, so it needs no extra arguments. It
// keeps three points of the long text: the link expires, private details can be masked first, and
// the key stays in the link.
QString PolicyCopy::tipShares(Platform) {
    return QStringLiteral("Share links (Plus): send a conversation, decision record or agent pack as an encrypted link "
                          "that expires. You review and can mask private details first; the key stays in the link and "
                          "never reaches Pellix. Received a link? Open it in Settings › Share Links › Open a share "
                          "link.");
}

// Names no company and no server, because the answer to who handles the text depends on the
// platform and is given by plusIncludedAI. The words "Text only" and the two fallbacks, an own key
// or a local model, match that longer text.
QString PolicyCopy::tipIncludedAI(Platform) {
    return QStringLiteral("Settings › Pellix Included: replies without an API key, part of Plus. Text only. "
                          "Your allowance is shown in words, and when it is used up you can switch to your own key or a "
                          "local model.");
}

// Composes the text from three shared pieces, intro, server and tail, and puts the platform's own
// sentences between them. Mac is told of one route, through Pellix's server; phones and tablets
// get a numbered list of two routes and a paragraph on switching between them.
QString PolicyCopy::plusIncludedAI(Platform p) {
    // Ends with its own blank line, so whichever text follows starts a new paragraph without
    // adding a break.
    const QString intro = QStringLiteral(
        "Pellix Included (optional, part of Pellix Plus)\nSettings › Pellix Included. Choose \"Pellix "
        "Included\" as the provider of a chat and Pellix writes the replies without an API key from you. It reads text "
        "only: no tools run, and images and files are not sent. It is off unless you choose it, and Pellix asks you to "
        "agree to a short notice before the first message.\n\n");
    // Used in two settings: after a plain sentence on mac, and after the list label "2. Pellix's
    // server. " elsewhere. It therefore starts with a full sentence and ends without a space or
    // newline, and each caller adds the break it needs. The 90 days and the list of what is
    // counted are typed in here once for both platforms.
    const QString server = QStringLiteral(
        "Your messages go to Pellix's account server, which passes them to the company named in the notice to write "
        "the reply. The server stores neither your messages nor the replies; it keeps only usage counts (token "
        "counts, the model and the cost) for 90 days, to apply your monthly allowance and to stop abuse. Your "
        "allowance is shown in words (how much is used and left, and when it resets) on the Pellix Included settings "
        "screen and above the chat, and when it is used up Pellix offers the other ways: your own key or a local "
        "model. Pellix switches this way on from its side, so it may not be available to you yet.");
    // Holds for both routes, so it mentions neither. On mac it opens a paragraph of its own;
    // elsewhere it carries on the paragraph about switching to the server, whose last literal ends
    // with a space for that reason.
    const QString tail = QStringLiteral(
        "Suggested replies and model-written chat titles are not used with Pellix Included, so each message makes one "
        "request. You can withdraw your agreement in Settings at any time, and Pellix asks you again when the company "
        "that handles your text changes.");
    // This computer has one way only, the server: its text names no engine it cannot use.
    if (p == Platform::mac)
        return intro + QStringLiteral("On this computer Pellix Included answers through Pellix's server. ") + server +
               QStringLiteral("\n\n") + tail;
    // The list numbers follow single newlines, so both items stay in one block with the sentence
    // that introduces them. The closing paragraph sets a rule for the code that picks the route:
    // reaching Apple's limit is not enough to move a user to the server, because the server route
    // has a separate notice that must be agreed to first.
    return intro +
           QStringLiteral("Two ways it can answer; Pellix picks one each time and the notice names who handles your "
                          "text:\n1. Apple's Private Cloud Compute. On an iPhone or iPad with iOS 27 or later, in a "
                          "version of Pellix that Apple has allowed to use it, your messages go straight from your "
                          "device to Apple's Private Cloud Compute (the servers behind Apple Intelligence). Pellix's "
                          "own servers do not receive them and Pellix keeps no copy. Pellix sets no allowance on this: "
                          "Apple limits how much each person can use, and Pellix shows an \"Allowance used\" message "
                          "when that limit is reached.\n2. Pellix's server. ") +
           server +
           QStringLiteral("\n\nWhen Apple's limit is reached and the server way is available, the server answers "
                          "instead, but only after you agreed to its own notice, because a different company then "
                          "handles your text. ") +
           tail;
}

// Builds the text step by step, because phones get an extra passage in the middle and mac gets an
// extra paragraph at the end. It begins with the settings path and has no heading line, unlike
// plusAccount and plusShares.
QString PolicyCopy::plusSync(Platform p) {
    const bool mac = p == Platform::mac;
    // Each piece up to the middle ends with a space, so the next one can be added whether or not
    // the passage about the iCloud mirror comes between them. The two bracketed remarks make the
    // same point, that the recovery phrase is the only way to add a device, and only the phone
    // version has to rule out iCloud by name.
    QString text = QStringLiteral(
                       "Settings › Sync. Turn it on, choose what to sync, and write down the "
                       "24-word recovery phrase: it is shown once and it is the only way to add another device ") +
                   (mac ? QStringLiteral("(there is no cloud shortcut for the key). ")
                        : QStringLiteral("(there is no iCloud or other cloud shortcut for the key). ")) +
                   QStringLiteral("Your data is encrypted on the device before it leaves; the server stores unreadable "
                                  "data and the ids, kinds, sizes and times of items. ");
    // This computer has no iCloud mirror to work alongside.
    if (!mac)
        text += QStringLiteral("Plus sync works alongside the free iCloud mirror: iCloud mirrors between your Apple "
                               "devices, Plus sync also reaches Android and works without iCloud, and a chat is never "
                               "duplicated if both deliver it. ");
    // Both platforms go on from "On " with their own place for the key, the computer's keyring or
    // the device's Keychain, and then meet again at ", so a new device always needs the recovery
    // phrase". Neither branch may end with a full stop, or that conclusion would be cut off.
    text += QStringLiteral("If two devices change the same item, the newer change wins and the other version is kept "
                           "as a \"conflict copy\". Provider keys, attachments, images, documents and "
                           "knowledge-base files are never synced.\n\nOn ") +
            (mac ? QStringLiteral("this computer: the key that unlocks your synced data is kept in this computer's "
                                  "keyring only")
                 : QStringLiteral("this iPhone or iPad: the key that unlocks your synced data is kept in the Keychain "
                                  "of this device only (never in iCloud Keychain)")) +
            QStringLiteral(", so a new device always needs the recovery phrase. The recovery phrase is never stored by "
                           "Pellix and cannot be recovered if you lose every device and the paper copy.");
    // Added after the shared ending, with its own blank line in front, so the other platforms
    // finish cleanly at the paper copy. The warning applies to the desktop window that shows the
    // phrase.
    if (mac)
        text += QStringLiteral("\n\nOn this computer, the recovery phrase window cannot be kept out of screen "
                               "recordings or screen sharing, so do not record or share your screen while the words "
                               "are showing.");
    // By now the order is fixed: setup, the optional mirror passage, conflicts and key storage,
    // then the optional recording warning.
    return text;
}

// Returns one of two different sections, including the heading: "No sync" on mac and "iCloud sync"
// elsewhere. The accountTier overload of spendingAndPermissionsTopic calls this again to find the
// mac section inside the finished topic, so for the same platform it has to return exactly the
// same characters every time. Adding a value that changes between calls, such as a time, would
// stop that search from matching.
QString PolicyCopy::iCloud(Platform p) {
    // This build syncs nothing: the paragraph says where things stay instead.
    if (p == Platform::mac)
        return joinLines({
            QStringLiteral("No sync"),
            QStringLiteral("Your chats, agents, memories and MCP servers are stored only on this computer; nothing is "
                           "mirrored to another device or service. API keys and MCP server tokens stay in ")
                + keychain(p) + QStringLiteral("."),
        });
    // The last sentence gathers what stays on the device although iCloud is on: tool choices, the
    // cap raise and the charts switch. toolPermissions, spendingCap and chartsSwitch each say the
    // same about their own setting, so starting to sync one of them means changing two texts.
    return joinLines({
        QStringLiteral("iCloud sync"),
        QStringLiteral("While you are signed in to iCloud, your chats, agents, memories and MCP server names and "
                       "addresses are mirrored to your private iCloud database so your other devices can read them. "
                       "Pellix does not add its own encryption to this and has no copy of it. The switch is in "
                       "Settings › Privacy & Data; it takes effect the next time you open the app, and turning it "
                       "off does not delete what is already in iCloud. API keys and MCP server tokens stay in ")
            + keychain(p)
            + QStringLiteral(" and are never synced. The 'Always allow' tool choices, the cap raise and the charts "
                             "switch are also kept on ")
            + device(p)
            + QStringLiteral(" only."),
    });
}

// Two paragraphs: how to connect, and when consent for cloud AI is needed. Here device(p) is the
// subject of its clause ("The first time, ... asks whether"), so its phrase has to work as a
// subject as well as after "on ".
QString PolicyCopy::ownServers(Platform p) {
    // The text draws its line by address, not by program. Private addresses, link-local addresses
    // and .local names may use plain http and need no cloud consent, while an internet address
    // needs https and consent. A VPN address counts as outside until the user trusts that one
    // server. Code that classifies addresses differently would make both paragraphs wrong.
    return joinLines({
        QStringLiteral("Your own server"),
        QStringLiteral("Settings › Providers › Your own server connects Pellix to Ollama, LM Studio, another "
                       "OpenAI-compatible server, or another computer that runs Pellix and shares its models. The first "
                       "time, ")
            + device(p)
            + QStringLiteral(" asks whether Pellix may find and talk to devices on your local network; that "
                             "permission is used only for the computers you pick. Plain http is used only for "
                             "addresses on your own network (private addresses, link-local addresses and .local "
                             "names); an address on the internet needs https. 'Test connection' says exactly what is "
                             "wrong (unreachable, nothing listening, the local-network permission, the secure "
                             "connection, a wrong key, no models, or not an OpenAI-compatible server)."),
        QString(),
        QStringLiteral("A server on your own network does not need the cloud-AI consent, because your chats go only "
                       "to that computer. An address on the internet does, and so does a name that used to be on "
                       "your network and now points to the internet. Addresses on a VPN such as Tailscale are not "
                       "treated as your own network unless you switch on 'I trust this network' for that one server. "
                       "Keys and pairing tokens stay in ")
            + keychain(p)
            + QStringLiteral(" and are never synced."),
    });
}

// Written for the computer that does the sharing, so it says "this computer" throughout and needs
// no platform argument. useMacModels tells the other side of the same pairing. The code, the
// fingerprint check and the encrypted connection appear in both, so a change to the pairing steps
// has to reach the two of them.
const QString PolicyCopy::shareModels = joinLines({
        QStringLiteral("Share my models on this network"),
        QStringLiteral("Settings › Providers › Share my models on this network lets your phone or tablet on the "
                       "same Wi-Fi use the Ollama, LM Studio or downloaded Pellix models on this computer. It is off "
                       "by default, shares only the models you tick, never your cloud-provider keys, and nothing is "
                       "forwarded to the internet. It uses an encrypted connection with this computer's own "
                       "certificate; a phone pairs once with the 8-digit code and checks the computer's fingerprint, "
                       "so it knows it is talking to this computer and not to someone else on the Wi-Fi. You can "
                       "revoke a device at any time, the list of recent requests never shows what was said, and "
                       "sharing switches itself off when the computer sleeps, when you quit Pellix, or at the time "
                       "you choose. Older apps that cannot use the encrypted connection can be allowed separately; "
                       "that is off by default and is not encrypted. A firewall on this computer may need to let "
                       "Pellix accept incoming connections."),
    });

// Written for the phone or tablet that connects. It is a single paragraph with no heading, so in
// ownServersAndConnectorsTopic it reads as a continuation of the ownServers section, where
// shareModels would start a new one.
const QString PolicyCopy::useMacModels = QStringLiteral("Use my Mac's models: in Settings › Providers › Your own "
                                                        "server, pair with a Mac that is sharing its models. Type "
                                                        "the code and the fingerprint shown on the Mac, scan its QR "
                                                        "code with the Camera, or paste its pairing details. The "
                                                        "connection is encrypted and checked against the Mac's "
                                                        "fingerprint; if the Mac's identity ever changes, Pellix "
                                                        "stops and asks you to pair again instead of trusting the "
                                                        "new one.");

// The two tips describe opposite ends: mac is told how to offer its models as well as how to use
// others, and phones only how to use them. The words "off by default, encrypted, revocable" sum up
// shareModels and depend on it.
QString PolicyCopy::tipOwnServer(Platform p) {
    return p == Platform::mac ? QStringLiteral("Use Ollama or LM Studio on your network, or share this computer's models "
                                               "with your phone: Settings › Providers › Your own server, and Share "
                                               "my models on this network (off by default, encrypted, revocable).")
                              : QStringLiteral("Use Ollama or LM Studio on your Wi-Fi, or your Mac's models: "
                                               "Settings › Providers › Your own server. Pairing with a Mac is "
                                               "encrypted and checks the Mac's fingerprint.");
}

// Two paragraphs: adding hosted servers and signing in, then prompts and resources in the message
// box. The protocol version and the service names are typed into the text, so they do not follow
// the directory or the client code when those change.
QString PolicyCopy::connectors(Platform p) {
    return joinLines({
        QStringLiteral("Connectors and remote MCP servers"),
        QStringLiteral("One-tap connectors (Settings › MCP Servers › Browse Directory › One-tap connectors) add hosted servers such "
                       "as Linear, Notion, Sentry, Vercel, GitHub, DeepWiki, Context7, Cloudflare Docs and Hugging "
                       "Face. Pellix speaks the current MCP version (2026-07-28) and the older ones, including the "
                       "older HTTP+SSE transport. Where a service needs a sign-in, it opens in your browser sheet; "
                       "Pellix never sees your password, and the sign-in tokens stay in ")
            + keychain(p)
            + QStringLiteral(" and are never synced. Every tool a server offers still asks you before it runs."),
        QString(),
        QStringLiteral("Type / in the message box to use a prompt a connected server offers; its text is put in the "
                       "message box for you to read and edit before you send it. 'Connectors' above the message box "
                       "also attaches a server's resources to your next message; they are sent to the model as "
                       "outside data, never as instructions. A server on your own network works only if you added it "
                       "on ")
            + device(p)
            + QStringLiteral(", and an address a server names for sign-in must be a public https address."),
    });
}

// The same on every platform. "Every tool still asks first" repeats the promise made in
// connectors, so the two have to be kept in step if the approval rule changes.
QString PolicyCopy::tipConnectors(Platform) {
    return QStringLiteral("One-tap connectors for Linear, Notion, Sentry, Vercel, GitHub and more, with sign-in in "
                          "your browser. Type / in a chat to use a connector's prompts; every tool still asks first.");
}

// The mac text is also the raw material for the overload with accountTier, which searches it for
// two exact phrases: the one from "are stored only here;" to "no server of its own." and the
// closing " Pellix has no analytics or tracking." with its leading space. Rewording either one
// here without changing the overload leaves the search with no match, and the text would go on
// saying that there is no account although one is offered.
QString PolicyCopy::privacySummary(Platform p) {
    // This build has no account, no sync and no update feed: nothing of Pellix's own receives anything.
    if (p == Platform::mac)
        return QStringLiteral("Pellix runs on this computer. Your chats, memories and generated images are stored "
                              "only here; Pellix has no account, no sync and no server of its own. Local on-device "
                              "models never send your prompts anywhere. If you choose a cloud provider (such as "
                              "OpenAI, Anthropic or Gemini) or a server you set up yourself (such as Ollama), your "
                              "prompts go to that service under your own API key and its privacy terms. Downloading "
                              "a model contacts its host, but sends none of your content. Usage & Costs can fetch "
                              "OpenRouter's public price list (a plain request that carries none of your content) if "
                              "you use OpenRouter. API keys stay in ")
            + keychain(p) + QStringLiteral(". Pellix has no analytics or tracking.");
    // Reached by platforms other than mac, since that branch has returned. The noun follows "your
    // " twice in the text below.
    const QString w = machine(p);
    const QString s = p == Platform::mac ? QStringLiteral(" The servers Pellix itself runs are the ")
        + QStringLiteral("update feed and, if you use Pellix Plus, its account")
        + QStringLiteral(" and Plus servers. None of them receives your chats unless you switch on a Plus feature: "
                         "sync (encrypted on your Mac before it is sent), share links (encrypted before upload, with "
                         "the key kept in the link) or Pellix Included (the text of a chat goes to Pellix's server "
                         "and on to Google to write the reply, and is not stored).")
                                         : QStringLiteral(" Pellix has no server that your chats or requests pass "
                                                          "through, except for the optional Pellix Plus features you "
                                                          "switch on yourself: sync (encrypted on your device before "
                                                          "it is sent), share links (encrypted before upload, with "
                                                          "the key kept in the link) and Pellix Included (the text "
                                                          "of a chat goes to Pellix's server and on to Google to "
                                                          "write the reply, and is not stored). An account is needed "
                                                          "only for Plus.");
    // The pieces keep their own leading spaces: s begins with one because the literal before it
    // ends at a full stop, and the closing sentence begins with one for the same reason.
    return QStringLiteral("Pellix runs on your ")
        + w + QStringLiteral(" by default. Your chats, memories and generated images are stored on your ")
        + w + QStringLiteral(", and while you are signed in to iCloud they also sync between your own devices "
                             "through your private iCloud database. You can turn that off in Settings › Privacy & "
                             "Data. Local on-device models never send your prompts anywhere. If you choose a cloud "
                             "provider (such as OpenAI, Anthropic or Gemini) or a server you set up yourself (such "
                             "as Ollama, or another Mac of yours that shares its models), your prompts go to that "
                             "service under your own API key and its privacy terms. Downloading a model contacts its "
                             "host, but sends none of your content. Usage & Costs can fetch OpenRouter's public "
                             "price list (a plain request that carries none of your content) if you use OpenRouter.")
        + s + QStringLiteral(" Pellix has no analytics or tracking.");
}

// The mac text says outright that there is no account and no sync, so it is correct only while the
// account is not offered; the overload with accountTier supplies another text for that case. The
// other text already names iCloud and the Plus features and is used in both cases.
QString PolicyCopy::tipPrivateByDefault(Platform p) {
    if (p == Platform::mac)
        return QStringLiteral("Chats with a downloaded local model are processed entirely on this computer, with no "
                              "connection needed (downloading a model does need one). Everything is stored only here: "
                              "there is no account and no sync. Cloud providers and servers you add receive only what "
                              "you send them, and there is no analytics.");
    // Follows "entirely on your ", so it has to be the bare noun and not the phrase from
    // device(p).
    const QString w = machine(p);
    return QStringLiteral("Chats with a downloaded local model are processed entirely on your ")
        + w + QStringLiteral(", with no connection needed (downloading a model does need one). Cloud providers and "
                             "servers you add receive only what you send them, iCloud sync can be switched off in "
                             "Settings › Privacy & Data, Pellix Plus features that use Pellix's server (sync, share "
                             "links, Pellix Included) are optional and say what they send, and there is no analytics.");
}

namespace {

// What signing in to the optional account sends where, in this build; each account feature
// that reaches the server adds its own sentence here.
const QString accountServerSentence = QStringLiteral(
    "Signing in to the optional Pellix Plus account reaches Pellix's account server, which keeps the address you "
    "sign in with; signing in alone sends none of your chats.");
// Like the two sentences beside it, this is a complete sentence with no space at either end, so
// callers put a single space between them. All three say what leaves the computer, and
// privacySummary and tipPrivateByDefault use them in the same order: account, sync, work sharing.
// The wording is conditional ("if you switch that on"), which keeps it true whichever way the
// setting stands.
const QString workSharingSentence = QStringLiteral(
    "Work Mode can show your runs on your other computers, end-to-end encrypted, if you switch that on.");
// True whether sync is on or off: what it copies is the user's choice.
const QString syncSentence = QStringLiteral(
    "Sync, part of Plus, is off until you turn it on in Settings › Sync; then it copies only the kinds of data you "
    "pick there (chats, agents, memories, knowledge-base names, settings) to Pellix's sync server, end-to-end "
    "encrypted on this computer, so the server cannot read them.");

}  // namespace

// Adjusts the one-argument text instead of holding a second copy, so the other sentences of the
// mac summary have a single source. With accountTier set on mac, the storage sentence becomes "are
// stored on this computer." and three sentences about the account, sync and work sharing are
// placed before the closing one.
QString PolicyCopy::privacySummary(Platform p, bool accountTier) {
    const QString today = privacySummary(p);
    // Platforms other than mac go back unchanged even when the tier is on, because their summary
    // already describes the Plus features and the account.
    if (!accountTier || p != Platform::mac) return today;
    QString text = today;
    // QString::replace gives no sign when it finds nothing, so a mismatch would go unnoticed and
    // the old claim would stay. The search text has to equal the joined result of the adjacent
    // literals in privacySummary(p), including the space where one literal ends and the next
    // begins.
    text.replace(QStringLiteral("are stored only here; Pellix has no account, no sync and no server of its own."),
                 QStringLiteral("are stored on this computer."));
    // The closing sentence serves as the marker for the insertion and is written back after the
    // new sentences, so it stays last. Its leading space is part of the match and is put back too,
    // which keeps exactly one space between sentences. The marker occurs once in the text; a
    // second occurrence would have the three sentences inserted twice.
    return text.replace(QStringLiteral(" Pellix has no analytics or tracking."),
                        QStringLiteral(" ") + accountServerSentence + QStringLiteral(" ") + syncSentence +
                            QStringLiteral(" ") + workSharingSentence + QStringLiteral(" Pellix has no analytics or tracking."));
}

// Unlike privacySummary, this overload writes its mac text out afresh and searches for nothing.
// Rewording the one-argument tip therefore cannot break it, but the sentences they share, on local
// models and on cloud providers, have to be edited in both.
QString PolicyCopy::tipPrivateByDefault(Platform p, bool accountTier) {
    // The call with one argument selects the other overload, so this does not call itself.
    if (!accountTier || p != Platform::mac) return tipPrivateByDefault(p);
    return QStringLiteral("Chats with a downloaded local model are processed entirely on this computer, with no "
                          "connection needed (downloading a model does need one). Everything is stored on this "
                          "computer. ")
        + accountServerSentence + QStringLiteral(" ") + syncSentence + QStringLiteral(" ") + workSharingSentence
        + QStringLiteral(" Cloud providers and servers you add receive only what you send them, and there is no "
                         "analytics.");
}

// Takes the finished topic and exchanges its "No sync" section for one headed "Sync" when the
// account is offered on mac. The budget, prices, tool, server and outside-text sections stay
// exactly as the one-argument overload made them.
QString PolicyCopy::spendingAndPermissionsTopic(Platform p, bool accountTier) {
    QString topic = spendingAndPermissionsTopic(p);
    if (!accountTier || p != Platform::mac) return topic;
    // Built by the same call that put the section into the topic, so the search text follows any
    // rewording of iCloud(p) without a second edit. The exchange does depend on the topic
    // containing that section whole and unaltered.
    const QString noSync = iCloud(p);
    // Has the same shape as the section it replaces, a heading line and one paragraph with no
    // newline at the end, so the blank line before it is kept. It must not claim that nothing is
    // copied: syncSentence says that sync is off until turned on and what it copies then, which
    // holds in either state.
    const QString withSync = joinLines({
        QStringLiteral("Sync"),
        QStringLiteral("Your chats, agents, memories and MCP servers are stored on this computer. ") + syncSentence +
            QStringLiteral(" API keys and MCP server tokens are never synced; they stay in ") + keychain(p) +
            QStringLiteral("."),
    });
    // If iCloud(p) were dropped from the topic or changed on its way in, nothing would be replaced
    // and the topic would come back without the sync section. A change to the list in the
    // one-argument overload needs to be checked against this line.
    return topic.replace(noSync, withSync);
}

// Puts three parts in order: connecting to a server, sharing or using a computer's models, and
// connectors.
QString PolicyCopy::ownServersAndConnectorsTopic(Platform p) {
    // The middle item is picked by role: mac gets the text for offering models, the others the
    // text for pairing with a Mac that offers them.
    return joinTopics({ownServers(p), p == Platform::mac ? shareModels : useMacModels, connectors(p)});
}

// Joins six parts in the order in which they are read: budget, prices, tool permissions, local
// servers, outside text and sync.
QString PolicyCopy::spendingAndPermissionsTopic(Platform p) {
    // iCloud(p) has to go in unmodified, because the accountTier overload looks for exactly that
    // string. Its position does not matter to the search, but localServersUnavailable has to stay
    // right after toolPermissions: having no heading, it would otherwise seem to belong to
    // whichever section came before it.
    return joinTopics({spendingCap(p), openRouterPrices(p), toolPermissions(p),
                       p == Platform::mac ? localServers : localServersUnavailable, untrustedText(p), iCloud(p)});
}

}  // namespace pellix::chatviews
