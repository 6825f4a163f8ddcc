#pragma once

#include "includedaibase/includedai.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace pellix::includedai {

// What the chat engine asks of the included provider before it sends: the problem that would
// stop a request now, and the person's agreement to the notice. The provider's service answers.
class IncludedAIServicing {
public:
    virtual ~IncludedAIServicing() = default;
    // The problem that would stop a request now, or nothing. Never throws.
    virtual QCoro::Task<std::optional<IncludedAIProblem>> preflightProblem(std::stop_token stop) = 0;
    // shownVersion: the consent version of the notice the person read. Nothing is recorded when
    // the notice needed now is another one (the processor changed while the sheet was open).
    virtual void grantConsent(const QString &shownVersion) = 0;
    // The consent version the current notice needs, if any (what a sheet shown now would name).
    virtual std::optional<QString> requiredConsentVersion() const = 0;
};

}  // namespace pellix::includedai
