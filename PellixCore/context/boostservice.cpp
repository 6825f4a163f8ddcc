#include "context/boostservice.h"

#include "text/textutil.h"

#include <exception>

namespace pellix::context::BoostService {

const QString criticSystemPrompt = QStringLiteral(
    "You are a rigorous critic. Given a question and a draft answer, list the draft's specific weaknesses, gaps, "
    "factual risks, and missed opportunities as terse bullet points. Be concrete. Do NOT rewrite the answer.");

const QString improveSystemPrompt = QString::fromUtf8(
    "You produce an improved, final answer. Given a question, a draft, and a critique, write one improved answer "
    "that fixes every valid point in the critique while keeping what was already good. Output ONLY the improved "
    "answer \xE2\x80\x94 no preamble, no mention of the critique.");

QString criticPrompt(const QString &question, const QString &trimmedDraft) {
    return QStringLiteral("Question:\n") + text::graphemePrefix(question, 1500) + QStringLiteral("\n\nDraft answer:\n") +
           text::graphemePrefix(trimmedDraft, 4000) + QStringLiteral("\n\nWeaknesses:");
}

QString improvePrompt(const QString &question, const QString &trimmedDraft, const QString &critique) {
    return QStringLiteral("Question:\n") + text::graphemePrefix(question, 1500) + QStringLiteral("\n\nDraft:\n") +
           text::graphemePrefix(trimmedDraft, 4000) + QStringLiteral("\n\nCritique:\n") +
           text::graphemePrefix(critique, 2000) + QStringLiteral("\n\nImproved answer:");
}

namespace {

// One call; nothing when it fails for any reason.
QCoro::Task<std::optional<QString>> attempt(RunCompletion run, QString providerId, QString model,
                                            QString system, QString user, std::stop_token stop) {
    if (!run || stop.stop_requested()) co_return std::nullopt;
    std::optional<QString> out;
    try {
        auto call = run(providerId, model, system, user, stop);
        out = co_await std::move(call);
    } catch (...) {
        out.reset();
    }
    co_return out;
}

}  // namespace

QCoro::Task<std::optional<QString>> boost(QString question, QString draft, QString providerId, QString model,
                                          RunCompletion runCompletion, std::stop_token stop) {
    const QString answer = draft.trimmed();
    if (answer.isEmpty()) co_return std::nullopt;

    auto critic = attempt(runCompletion, providerId, model, criticSystemPrompt, criticPrompt(question, answer), stop);
    const std::optional<QString> critique = co_await std::move(critic);

    auto improve = attempt(runCompletion, providerId, model, improveSystemPrompt,
                           improvePrompt(question, answer, critique.value_or(QString())), stop);
    const std::optional<QString> improved = co_await std::move(improve);
    if (!improved || stop.stop_requested()) co_return std::nullopt;
    const QString result = improved->trimmed();
    if (result.isEmpty()) co_return std::nullopt;
    co_return result;
}

}  // namespace pellix::context::BoostService
