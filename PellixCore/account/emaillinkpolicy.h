#pragma once

#include <QString>

#include <optional>

namespace pellix::account {

// Whether a text is a plausible e-mail address, and whether a URL is one of this system's
// sign-in links. Pure.
namespace EmailLinkPolicy {
bool isPlausibleEmail(const QString &text);
// An https link on the authentication service's link domain under "/__/auth/links"; the query
// is the gateway's to judge.
bool accepts(const std::optional<QString> &link, const QString &authLinkDomain);
}  // namespace EmailLinkPolicy

}  // namespace pellix::account
