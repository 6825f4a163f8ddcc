#include "context/generationcapabilities.h"

#include <QStringList>

namespace pellix::context {

namespace {

QString lastPiece(const QString &model) {
    const QString lower = model.toLower();
    const QStringList pieces = lower.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? lower : pieces.last();
}

GenerationCapabilities caps(std::optional<GenerationCapabilities::Range> t, bool p, bool m, bool e, bool x = false) {
    return GenerationCapabilities{t, p, m, e, x};
}

constexpr GenerationCapabilities::Range zeroToTwo{0.0, 2.0};
constexpr GenerationCapabilities::Range zeroToOne{0.0, 1.0};

}  // namespace

bool GenerationCapabilities::isOpenAIReasoningModel(const QString &model) {
    const QString piece = lastPiece(model);
    if (piece.startsWith(QLatin1String("gpt-5-chat"))) return false;
    if (piece.startsWith(QLatin1String("gpt-5")) || piece.startsWith(QLatin1String("gpt-6"))) return true;
    return piece.size() >= 2 && piece[0] == QLatin1Char('o') && piece[1].isDigit();
}

bool GenerationCapabilities::isClaudeEffortModel(const QString &model) {
    const QString piece = lastPiece(model);
    if (!piece.contains(QLatin1String("claude"))) return false;
    static const char *const markers[] = {"fable",    "mythos",   "opus-5",   "opus-4-8",  "opus-4-7",
                                          "opus-4-6", "opus-4-5", "sonnet-5", "sonnet-4-6"};
    for (const char *m : markers)
        if (piece.contains(QLatin1String(m))) return true;
    return false;
}

GenerationCapabilities GenerationCapabilities::forProvider(const std::optional<QString> &providerId,
                                                           const std::optional<QString> &model,
                                                           bool isCustomEndpoint) {
    const QString m = model.value_or(QString()).toLower();
    if (isCustomEndpoint) return caps(zeroToTwo, true, true, false);
    if (!providerId) return none();
    const QString &p = *providerId;
    if (p == QLatin1String("openai"))
        return isOpenAIReasoningModel(m) ? caps(std::nullopt, false, true, true) : caps(zeroToTwo, true, true, false);
    if (p == QLatin1String("anthropic"))
        return caps(zeroToOne, false, true, isClaudeEffortModel(m), true);
    if (p == QLatin1String("gemini")) {
        const bool effort = m.contains(QLatin1String("gemini-3")) || m.contains(QLatin1String("gemini-2.5"));
        return caps(zeroToTwo, true, true, effort);
    }
    if (p == QLatin1String("openrouter")) return caps(zeroToTwo, true, true, true);
    if (p == QLatin1String("ollama")) return caps(zeroToTwo, true, true, m.contains(QLatin1String("gpt-oss")));
    if (p == QLatin1String("local")) return caps(zeroToTwo, true, true, false);
    if (p == QLatin1String("pellix_included")) return caps(zeroToTwo, false, true, false);
    if (p == QLatin1String("apple")) return caps(zeroToTwo, true, true, false);
    return none();
}

}  // namespace pellix::context
