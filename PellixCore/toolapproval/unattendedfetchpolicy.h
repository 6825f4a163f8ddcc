#pragma once

#include <QString>

namespace pellix::toolapproval::UnattendedFetchPolicy {

inline constexpr int maxPathLength = 200;

// Whether a run without a person may fetch this page without approval: a plain https address
// on the standard port, no credentials, no query or fragment, a short path.
bool allows(const QString &arguments);

}  // namespace pellix::toolapproval::UnattendedFetchPolicy
