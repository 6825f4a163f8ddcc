/*
 * Builds the model requests for five text tasks and runs them through one shared coroutine. Each
 * plan() only turns arguments into prompts, a failure prefix and memory details, without touching
 * a service. performTextIntent then resolves a provider, generates the answer, stores it if asked
 * and returns it. It reads provider and saveToMemory from the arguments and not from the plan, so
 * both must come from the same request.
 */
#include "intents/textintents.h"

#include "intents/intentenums.h"
#include "store/agentnames.h"

#include "text/textutil.h"

namespace pellix::intents {

namespace {

// A missing argument reads as an empty string, the same as one given empty.
QString text(const IntentArguments &a, const char *name) { return a.value(QString::fromLatin1(name)).toString(); }

// A given, non-empty language adds its sentence; blanks are kept as typed.
QString sentence(const IntentArguments &a, const char *name, const char *before, const char *after) {
    // The surrounding parts bring their own blank and full stop, so callers can append the result
    // unconditionally: " Write the summary in " and "French" give " Write the summary in French."
    const QString value = text(a, name);
    if (value.isEmpty()) return {};
    return QString::fromLatin1(before) + value + QString::fromLatin1(after);
}

// The first tag is the one SaveMemoryIntent uses by default, so remembered answers share it with
// memories saved without tags.
QStringList tags(const char *second) {
    QStringList out;
    out << QStringLiteral("shortcut") << QString::fromLatin1(second);
    return out;
}


}  // namespace

TextIntentPlan SummarizeTextIntent::plan(const IntentArguments &a) {
    // Used in both styles: 5 asks for exactly 5 bullet points, or for a paragraph of about 5
    // sentences.
    const QString n = QString::number(a.value(QStringLiteral("bulletPoints")).toLongLong());
    TextIntentPlan p;
    if (a.value(QStringLiteral("asBulletPoints")).toBool())
        p.systemPrompt = QStringLiteral("You are a summarization expert. Summarize the given text into exactly ") + n +
                         QStringLiteral(" concise bullet points. Use \u2022 as the bullet character. Be factual and "
                                        "preserve key information.");
    else
        p.systemPrompt = QStringLiteral("You are a summarization expert. Summarize the given text into a concise, flowing "
                                        "paragraph of about ") +
                         n + QStringLiteral(" sentences. Be factual and preserve key information.");
    p.systemPrompt += sentence(a, "outputLanguage", " Write the summary in ", ".");
    p.prompt = text(a, "text");
    p.failurePrefix = QStringLiteral("Summarization failed: ");
    p.memoryPrefix = QStringLiteral("Summary: ");
    p.memoryTags = tags("summary");
    p.memoryCategory = QStringLiteral("summary");
    return p;
}

// A formality that is missing or not recognised falls back to automatic and does not fail the
// request. Its instruction comes last, directly after the optional source language sentence.
TextIntentPlan TranslateTextIntent::plan(const IntentArguments &a) {
    const QString target = text(a, "targetLanguage");
    const auto formality =
        translateFormalityFromRawValue(text(a, "formality")).value_or(TranslateFormalityEnum::automatic);
    TextIntentPlan p;
    p.systemPrompt = QStringLiteral("You are an expert translator. Translate the given text to ") + target +
                     QStringLiteral(". Output ONLY the translated text with no explanations or notes.") +
                     sentence(a, "sourceLanguage", " The source language is ", ".") + instruction(formality);
    p.prompt = text(a, "text");
    p.failurePrefix = QStringLiteral("Translation failed: ");
    // The target language is kept with the stored text, as in "Translation (French): ".
    p.memoryPrefix = QStringLiteral("Translation (") + target + QStringLiteral("): ");
    p.memoryTags = tags("translate");
    p.memoryCategory = QStringLiteral("chat");
    return p;
}

// A missing or unknown goal is treated as professional. The instructions travel in the prompt
// ahead of the original text, while the system prompt holds only the general rules and the output
// language.
TextIntentPlan QuickRewriteIntent::plan(const IntentArguments &a) {
    const QString goalRaw = text(a, "goal");
    const auto goal = rewriteGoalFromRawValue(goalRaw).value_or(RewriteGoalEnum::professional);
    QString instructionText;
    if (goal == RewriteGoalEnum::custom) {
        // Only an absent argument gets the default sentence; instructions given as an empty string
        // stay empty.
        const auto custom = a.constFind(QStringLiteral("customInstructions"));
        instructionText = custom == a.cend() ? QStringLiteral("Improve the text.") : custom->toString();
    } else {
        instructionText = instruction(goal).value_or(QString());
    }
    TextIntentPlan p;
    p.systemPrompt = QStringLiteral("You are an expert writer. Rewrite the given text according to the instructions. "
                                    "Output ONLY the rewritten text with no explanations.") +
                     sentence(a, "targetLanguage", " Write the output in ", ".");
    p.prompt = QStringLiteral("Instructions: ") + instructionText + QStringLiteral("\n\nOriginal text:\n") + text(a, "text");
    p.failurePrefix = QStringLiteral("Rewrite failed: ");
    // Names the goal actually used, so an unknown goal is remembered as the professional fallback
    // and not as it was typed.
    p.memoryPrefix = QStringLiteral("Rewrite (") + rawValue(goal) + QStringLiteral("): ");
    p.memoryTags = tags("rewrite");
    p.memoryCategory = QStringLiteral("chat");
    return p;
}

TextIntentPlan GenerateCodeIntent::plan(const IntentArguments &a) {
    const QString language = text(a, "language");
    const QString description = text(a, "codeDescription");
    TextIntentPlan p;
    p.systemPrompt = QStringLiteral("You are an expert ") + language +
                     QStringLiteral(" programmer. Generate clean, production-ready ") + language +
                     QStringLiteral(" code. Output ONLY the code block with no surrounding explanations. ") +
                     (a.value(QStringLiteral("includeComments")).toBool()
                          ? QStringLiteral("Include clear, helpful comments.")
                          : QStringLiteral("Write clean code with minimal comments."));
    p.prompt = description;
    // Overrides the default of true; the analysis plan does the same, while the other three keep
    // it.
    p.preferFast = false;
    p.failurePrefix = QStringLiteral("Code generation failed: ");
    // The description goes in front of the code, so the memory also says what was asked for.
    p.memoryPrefix = QStringLiteral("Generated ") + language + QStringLiteral(" code for: ") + description +
                     QStringLiteral("\n\n");
    p.memoryTags = tags("code");
    p.memoryTags << language.toLower();  // Unicode's default mapping, not the user's locale
    p.memoryCategory = QStringLiteral("fact");
    // The language is captured by value because the plan, with this function in it, outlives the
    // call. The result's value is still the full code; only the dialogue is cut down to a line
    // such as "Generated Swift code (120 characters)".
    p.dialogue = [language](const QString &code) {
        return QStringLiteral("Generated ") + language + QStringLiteral(" code (") +
               QString::number(text::graphemeCount(code)) + QStringLiteral(" characters)");
    };
    return p;
}

TextIntentPlan AnalyzeTextIntent::plan(const IntentArguments &a) {
    const QString type = text(a, "analysisType");
    TextIntentPlan p;
    // The type is quoted as received, without a lookup or a fallback. With no dialogue set in this
    // plan, the whole analysis is also what is shown.
    p.systemPrompt = QStringLiteral("You are an expert analyst. Perform a '") + type +
                     QStringLiteral("' analysis on the given text. Be structured, clear, and actionable.");
    p.prompt = text(a, "text");
    p.preferFast = false;
    p.failurePrefix = QStringLiteral("Analysis failed: ");
    p.memoryPrefix = QStringLiteral("Analysis (") + type + QStringLiteral("): ");
    p.memoryTags = tags("analyze");
    p.memoryCategory = QStringLiteral("fact");
    return p;
}

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle once the caller moves on while this is suspended.
QCoro::Task<IntentResult> performTextIntent(TextIntentPlan plan, IntentArguments arguments, TextIntentServices services,
                                            std::stop_token stop) {
    const auto picked = arguments.constFind(QStringLiteral("provider"));
    // An absent provider leaves the choice to the resolver, guided by preferFast. One that is
    // given is passed on even if empty.
    const std::optional<QString> provider =
        picked == arguments.cend() ? std::nullopt : std::optional<QString>(picked->toString());
    auto resolved = co_await IntentModelAccess::resolve(services.model, provider, std::nullopt, plan.preferFast);
    // Both failure exits return an ordinary result marked as failed, with the plan's prefix first,
    // so a caller must check that flag to tell such text from an answer.
    if (!resolved) co_return IntentResult::failure(plan.failurePrefix + LocalModelUnavailableError::errorDescription());
    const ProviderModel used = *resolved;
    const QString customBaseURL;
    auto answer = co_await IntentModelAccess::generate(services.model, used.providerId, used.model, plan.systemPrompt,
                                                       plan.prompt, customBaseURL, stop);
    // A failure notice is an error here, so it is never returned as the answer nor remembered.
    if (!answer) co_return IntentResult::failure(plan.failurePrefix + answer.error().description);
    const QString reply = *answer;
    // Runs only after a successful answer, and a missing argument means no. The stored text
    // carries the plan's prefix, but the returned reply does not.
    if (arguments.value(QStringLiteral("saveToMemory")).toBool()) {
        auto storing = IntentModelAccess::storeShortcutMemory(services.memory, plan.memoryPrefix + reply, plan.memoryTags,
                                                              plan.memoryCategory, std::nullopt, store::actionsAgentName,
                                                              services.context, stop);
        // The reply waits until storing has ended, and nothing that storing yields changes it.
        co_await std::move(storing);
    }
    // Calling an empty std::function throws, so a plan without a dialogue has to leave here, with
    // the reply used for both parts.
    if (!plan.dialogue) co_return IntentResult::same(reply);
    co_return IntentResult{reply, plan.dialogue(reply)};
}

}  // namespace pellix::intents
