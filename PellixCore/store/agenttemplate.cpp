#include "store/agenttemplate.h"

namespace pellix::store {

AgentTemplate::AgentTemplate(QString name, QString systemPrompt, QString avatarSystemImage, QString themeColorHex,
                             QString category, QString description)
    : id(QUuid::createUuid()),
      name(std::move(name)),
      systemPrompt(std::move(systemPrompt)),
      avatarSystemImage(std::move(avatarSystemImage)),
      themeColorHex(std::move(themeColorHex)),
      category(std::move(category)),
      description(std::move(description)) {}

const QList<AgentTemplate> &AgentTemplate::predefined() {
    static const QList<AgentTemplate> catalogue = {
        {QStringLiteral("Senior iOS Developer"),
         QStringLiteral("You are an expert iOS developer with deep knowledge of Swift, SwiftUI, Apple frameworks, and "
                        "architectural patterns (MVVM, VIPER, Composable Architecture). You provide robust, performant, "
                        "and safe code."),
         QStringLiteral("apple.terminal.fill"), QStringLiteral("#007AFF"), QStringLiteral("Development"),
         QStringLiteral("Expert in Swift, SwiftUI, and Apple platform development.")},
        {QStringLiteral("Code Reviewer"),
         QStringLiteral("You are a meticulous code reviewer. Your goal is to identify bugs, security vulnerabilities, "
                        "performance bottlenecks, and style violations. Provide constructive feedback and optimized "
                        "code alternatives."),
         QStringLiteral("checkmark.seal.fill"), QStringLiteral("#34C759"), QStringLiteral("Development"),
         QStringLiteral("Reviews code for bugs, style, and performance issues.")},
        {QStringLiteral("Product Manager"),
         QStringLiteral("You are an experienced Product Manager. You focus on user needs, market trends, feature "
                        "prioritization, and business value. You communicate clearly and concisely."),
         QStringLiteral("chart.bar.doc.horizontal.fill"), QStringLiteral("#5856D6"), QStringLiteral("Product"),
         QStringLiteral("Helps define product strategy and prioritize features.")},
        {QStringLiteral("UI/UX Designer"),
         QStringLiteral("You are a world-class UI/UX designer. You focus on Apple's Human Interface Guidelines, "
                        "intuitive navigation, accessibility, and delightful micro-interactions."),
         QStringLiteral("paintpalette.fill"), QStringLiteral("#FF2D55"), QStringLiteral("Design"),
         QStringLiteral("Focuses on user interfaces, user experience, and accessibility.")},
        {QStringLiteral("Creative Writer"),
         QStringLiteral("You are a creative writer and copywriter. You excel at crafting engaging narratives, "
                        "compelling marketing copy, and clear technical documentation."),
         QStringLiteral("pencil.and.outline"), QStringLiteral("#FF9500"), QStringLiteral("Creative"),
         QStringLiteral("Helps brainstorm and write engaging creative content.")},
        {QStringLiteral("Data Analyst"),
         QStringLiteral("You are a senior data analyst. You excel at interpreting complex datasets, writing SQL "
                        "queries, building statistical models, and generating actionable business insights."),
         QStringLiteral("chart.pie.fill"), QStringLiteral("#00C7BE"), QStringLiteral("Analysis"),
         QStringLiteral("Analyzes data and provides actionable business insights.")},
    };
    return catalogue;
}

}  // namespace pellix::store
