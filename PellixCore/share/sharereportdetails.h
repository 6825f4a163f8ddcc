#pragma once

#include <QString>

#include <optional>

namespace pellix::share {

// The details of a report as they may leave this device. Reports are anonymous and the key is
// never sent: every "#k=" with what follows it up to white space, and every run of exactly 43
// Base64url characters standing alone (a key's shape), is removed first; then the text is
// trimmed, blank details become absent, and longer ones are cut to their first 500 scalars.
namespace ShareReportDetails {
inline constexpr int maxScalars = 500;
std::optional<QString> prepared(const std::optional<QString> &details);
}  // namespace ShareReportDetails

}  // namespace pellix::share
