#pragma once

#include <QString>

#include <optional>

namespace pellix {

// What a fence holds; printed after "type=" in the opening marker.
class UntrustedKind {
public:
    enum class Case { toolResult, memory, knowledgeBase, webSearch, webPage, file, transcript, derived };

    static UntrustedKind toolResult(const QString &toolName) { return UntrustedKind(Case::toolResult, toolName); }
    static UntrustedKind memory() { return UntrustedKind(Case::memory); }
    static UntrustedKind knowledgeBase() { return UntrustedKind(Case::knowledgeBase); }
    static UntrustedKind webSearch() { return UntrustedKind(Case::webSearch); }
    static UntrustedKind webPage() { return UntrustedKind(Case::webPage); }
    static UntrustedKind file() { return UntrustedKind(Case::file); }
    static UntrustedKind transcript() { return UntrustedKind(Case::transcript); }
    static UntrustedKind derived() { return UntrustedKind(Case::derived); }

    Case kind() const { return m_case; }
    const QString &toolName() const { return m_toolName; }
    QString label() const;

    bool operator==(const UntrustedKind &other) const = default;

private:
    explicit UntrustedKind(Case c, QString toolName = {}) : m_case(c), m_toolName(std::move(toolName)) {}
    Case m_case;
    QString m_toolName;  // only for toolResult
};

// The fence id of one model request, and everything built from it. A plain value: copy freely,
// use from any thread.
struct PromptGuard {
    QString boundary;
    int toolResultLimit = 60000;

    // 32 lower-case hex digits from the system's cryptographic random source.
    static QString makeBoundary();

    QString wrap(const QString &text, const UntrustedKind &kind, const std::optional<QString> &source = std::nullopt,
                 std::optional<qsizetype> maxCharacters = std::nullopt) const;
    QString wrapToolResult(const QString &name, const QString &result) const;

    // Strips invisible scalars, then turns every run of three or more like angle brackets into
    // spaced single angle quotation marks, so outside text can never hold a marker.
    static QString neutralise(const QString &text);
    // One-line attribute value: invisibles stripped, no line breaks, no double quotes, no angle
    // brackets, at most maxLength characters.
    static QString safeAttribute(const QString &text, qsizetype maxLength);
    // A scalar that every fence strips.
    static bool isInvisible(char32_t scalar);

    QString preamble() const;
    static const QString &idFreePreamble();
    QString idNote() const;
    QString systemPrompt(const std::optional<QString> &base) const;

    // The guard whose id the first closing marker in text carries.
    static std::optional<PromptGuard> recovering(const std::optional<QString> &text);

    bool operator==(const PromptGuard &other) const = default;
};

}  // namespace pellix
