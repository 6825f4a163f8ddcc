#pragma once

#include <QString>

#include <optional>

namespace pellix::markdown {

// Whether a link written by a model may be opened by a tap, and the host it leads to.
struct AgentLinkPolicy {
    struct Verdict {
        bool tappable = false;
        std::optional<QString> host;  // lower case, only when tappable
        bool operator==(const Verdict &) const = default;
    };
    static Verdict classify(const QString &text);
};

// The parts of an absolute or relative URL reference, split as RFC 3986 reads it; nothing
// when a character is not allowed where it stands or a percent escape is malformed.
// Characters above U+007F are let through, so that callers can judge them.
struct UrlComponents {
    QString scheme;                    // empty for a relative reference
    std::optional<QString> user;       // percent-encoded, as written
    std::optional<QString> password;
    std::optional<QString> host;       // percent-encoded, as written; only with an authority
    QString path;
    std::optional<QString> query;
    std::optional<QString> fragment;
    static std::optional<UrlComponents> parse(QStringView text);
};

}  // namespace pellix::markdown
