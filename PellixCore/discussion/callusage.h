#pragma once

#include "discussion/discussionmodel.h"
#include "llm/streamedtext.h"

#include <QPointer>

#include <functional>

namespace pellix::discussion {

// The tokens a read reported (a count of 0 reads as none), under the provider and model asked.
DiscussionCallUsage callUsage(const QString &providerId, const QString &model, const llm::TokenCounts &read);

// Files the tokens a call reported as saveCallUsage does, in that store while it lives.
std::function<void(const QString &providerId, const QString &model, const llm::TokenCounts &reported)>
callUsageSaver(QPointer<store::ModelContext> context);

}  // namespace pellix::discussion
