#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace pellix::context {

// The memory service's completion function (provider permission and budget gate included):
// provider id, model id, system prompt, user prompt, the caller's stop -> the reply text, or an error.
using RunCompletion = std::function<QCoro::Task<QString>(QString providerId, QString model, QString systemPrompt,
                                                         QString userPrompt, std::stop_token stop)>;

// Improves a reply in two further calls to the same model: a critic pass, then a rewrite.
namespace BoostService {

extern const QString criticSystemPrompt;
extern const QString improveSystemPrompt;

QString criticPrompt(const QString &question, const QString &trimmedDraft);
QString improvePrompt(const QString &question, const QString &trimmedDraft, const QString &critique);

// Nothing when the draft is blank, the improvement pass fails or its reply is blank, or once
// `stop` is requested (no further call is made); never fails outward. An empty runCompletion
// counts as a failing one.
QCoro::Task<std::optional<QString>> boost(QString question, QString draft, QString providerId, QString model,
                                          RunCompletion runCompletion, std::stop_token stop);

}  // namespace BoostService

}  // namespace pellix::context
