#pragma once

#include "Pellix_Mac/help/helpcapabilities.h"

#include <QString>
#include <vector>

namespace pellix::help {

// Colours are design token names (the PelColor properties), system colours among them.
struct FeatureCard {
    QString icon;
    QString tint;
    QString title;
    QString text;
    Needs needs = Needs::always;
    QString tool;  // with Needs::tool
};

struct ToolCard {
    QString icon;
    QString tint;
    QString name;
    QString description;
    QString example;  // as shown after "Try: "
    QString tool;     // the tool's registry name
};

struct TipSection {
    QString icon;
    QString color;
    QString title;
    QString subtitle;
    std::vector<FeatureCard> cards;
};

struct WelcomeChip {
    QString icon;
    QString label;
    Needs needs = Needs::always;
    QString tool;
};

// One guide topic; its rule travels with it, so a translated or repeated title changes nothing.
struct HelpTopic {
    int number = 0;  // the row's identity
    QString title;
    QString icon;
    QString color;
    QString description;
    QString details;
    Needs needs = Needs::always;
    QString tool;
};

// The constant tables, filtered by what the build has. A section left with no card is left out.
std::vector<ToolCard> toolCards(const HelpCapabilities &capabilities);
std::vector<TipSection> tipSections(const HelpCapabilities &capabilities);
std::vector<WelcomeChip> welcomeChips(const HelpCapabilities &capabilities);
std::vector<HelpTopic> guideTopics(const HelpCapabilities &capabilities);
// Where the user's data goes, as this build handles it.
QString privacySummary(bool accountTier = false);

namespace tipsCopy {
inline const QString title = QStringLiteral("Tips & Features");
inline const QString subtitle = QStringLiteral("Everything you can do with Pellix");
inline const QString toolsTitle = QStringLiteral("Built-in AI Tools");
inline const QString toolsSubtitle = QStringLiteral("Say it naturally — the AI picks the right tool");
inline const QString compatibilityTitle = QStringLiteral("Tool Compatibility");
inline const QString compatibilityText =
    QStringLiteral("OpenAI, Anthropic, Gemini, Ollama, and OpenRouter all support tools. Local on-device (GGUF) "
                   "models support tools on a best-effort basis.");
inline const QString welcomeTitle = QStringLiteral("How can I help?");
inline const QString welcomePrompt = QStringLiteral("Ask anything, or try one of these:");
inline const QString welcomeNote = QStringLiteral("Tools work with most providers, including local on-device models");
}  // namespace tipsCopy

}  // namespace pellix::help
