/*
 * Supplies the wording about where the user's data goes: who receives it, what is sent, what stays
 * on the computer, and which compatible endpoints can be entered. The fixed lists are built on the
 * first call and returned by reference, so callers share one copy. The texts that depend on sync
 * are built anew on each call from the SyncDisclosure passed in, and notDone() takes its last line
 * from syncStatement(). These are promises to the user, so a change in what the program sends or
 * stores needs a matching change here.
 */
#include "Pellix_Mac/settings/settingscopy.h"

#include "store/providernames.h"

namespace pellix::settings::SettingsCopy {

// Values are positional: id, name, symbol, colour token, description. The symbols repeat those of
// ProviderSettingsViewModel::providerIcon(), its fallback included, so a change to one belongs in
// the other. The names are looked up once, on the first call. The last row stands for all servers
// the user configures, so its name is written out instead.
const QList<ConsentProvider> &consentProviders() {
    static const QList<ConsentProvider> rows{
        {"openai", store::providerDisplayName("openai"), "brain", "statusSuccess",
         "Operates GPT-4o, GPT-4.1, o3, and other models. Your messages are sent to OpenAI's servers for processing."},
        {"anthropic", store::providerDisplayName("anthropic"), "sparkle", "chart3",
         "Operates Claude 4 Sonnet, Opus, and other models. Your messages are sent to Anthropic's servers for processing."},
        {"gemini", store::providerDisplayName("gemini"), "diamond.fill", "accentFill",
         "Operates Gemini 2.5 Pro, Flash, and other models. Your messages are sent to Google's servers for processing."},
        {"openrouter", store::providerDisplayName("openrouter"), "arrow.triangle.branch", "chart4",
         "A routing service that forwards your messages to the model provider you select (e.g., Meta, Mistral, Cohere)."},
        {"ollama", store::providerDisplayName("ollama"), "desktopcomputer", "chart3",
         "Sends messages to the Ollama server address you enter, often a computer on your own network. It is treated "
         "as a cloud service here, because what that server does with your messages is up to its owner."},
        {"custom", "Custom Providers", "server.rack", "chart1",
         "Any OpenAI-compatible server you configure. Your messages are sent to the endpoint URL you specify, under "
         "that service's own terms."},
    };
    return rows;
}

// The list does not look at the user's settings. Lines that hold only in some cases, such as tool
// results and background tasks, state their condition in the text itself.
const QList<ConsentBullet> &dataSent() {
    static const QList<ConsentBullet> rows{
        {"text.bubble.fill", "accentFill", "Chat messages you type"},
        {"photo.fill", "statusSuccess", "Images you attach to messages"},
        {"gearshape.fill", "chart3", "System prompts & conversation context"},
        {"wand.and.stars", "chart4", "Tool inputs and results, when you approve a tool"},
        {"brain", "chart5", "Parts of chats for memory and summaries, only if you switch on cloud models for background tasks"},
    };
    return rows;
}

// Goes from the build to the user's choices: no account tier, then nothing being copied, then sync
// at work. The order matters, because without the tier syncOn and categories are ignored even if
// they are set.
QString syncStatement(const SyncDisclosure &sync) {
    if (!sync.accountTier)
        return QStringLiteral("Your saved chats and memories stay on this computer: this build has no cloud sync, so "
                              "nothing is copied to another service");
    // Sync switched on with no category picked copies nothing, so it gets the same sentence as
    // sync switched off.
    if (!sync.syncOn || sync.categories.isEmpty())
        return QStringLiteral("Your saved chats and memories stay on this computer: sync is off until you turn it on in "
                              "Settings › Sync. Then it copies only the kinds of data you pick there to Pellix's sync "
                              "server, end-to-end encrypted on this computer, so the server cannot read them");
    // With the categories "Chats" and "Memories" the middle reads "cannot read it: Chats;
    // Memories. Everything else stays". The semicolon keeps titles apart even if one contains a
    // comma.
    return QStringLiteral("Sync is on and copies what you picked to Pellix's sync server, end-to-end encrypted on this "
                          "computer, so the server cannot read it: %1. Everything else stays on this computer; change "
                          "what is copied or turn sync off in Settings › Sync")
        .arg(sync.categories.join(QStringLiteral("; ")));
}

// Returned by value, unlike the fixed lists, because the first and last lines depend on the
// argument.
QList<ConsentBullet> notDone(const SyncDisclosure &sync) {
    // This build keeps secrets in the desktop's Secret Service.
    // Without the account tier there is no plan to name.
    QString noTracking = QStringLiteral("No analytics, tracking or advertising, and requests to the providers you "
                                        "choose carry no account details or identifiers from Pellix.");
    // Depends on the build's tier alone, whether or not sync is on. The added text starts with a
    // space because it continues the same line.
    if (sync.accountTier)
        noTracking += QStringLiteral(" (Pellix Included, part of Plus, sends your account token to Pellix's server "
                                     "and has its own notice.)");
    return {
        {"person.crop.circle.badge.xmark", "textTertiary", noTracking},
        {"location.slash.fill", "textTertiary",
         "Location, contacts, calendar, files and clipboard are only read by a tool you approve, and what a tool reads "
         "is sent to a cloud provider only as part of the conversation"},
        {"key.slash", "textTertiary",
         "Your API keys stay in this computer's keychain (the Secret Service) and are used only to call the provider "
         "you chose"},
        {"key.slash", "textTertiary", "MCP server tokens stay in this computer's keychain (the Secret Service)"},
        {"icloud", "textTertiary", syncStatement(sync)},
    };
}

// Each address runs up to and including /v1, with no slash after it. The first three are plain
// http on this computer, the others https on public hosts.
const QList<std::pair<QString, QString>> &compatibleServices() {
    static const QList<std::pair<QString, QString>> rows{
        {"LM Studio", "http://localhost:1234/v1"},
        {"Ollama (compat)", "http://localhost:11434/v1"},
        {"vLLM", "http://localhost:8000/v1"},
        {"Together AI", "https://api.together.xyz/v1"},
        {"Groq", "https://api.groq.com/openai/v1"},
        {"Fireworks AI", "https://api.fireworks.ai/inference/v1"},
    };
    return rows;
}

}  // namespace pellix::settings::SettingsCopy
