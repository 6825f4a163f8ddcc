#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pellix::share {

enum class ShareSeverity { secret, warn };
QString rawValue(ShareSeverity s);
std::optional<ShareSeverity> shareSeverityFromRawValue(const QString &raw);

// A finding over the UTF-16 range [start, end) of the scanned text.
struct ShareFinding {
    QString detectorId;
    QString kind;
    ShareSeverity severity = ShareSeverity::warn;
    qint64 start = 0;
    qint64 end = 0;
    QString text(const QString &in) const;
    qint64 codePointStart(const QString &in) const;
    qint64 codePointEnd(const QString &in) const;
    bool operator==(const ShareFinding &) const = default;
};

// Makes a pattern's ASCII letters match in either case by rewriting it.
QString caseInsensitivePattern(const QString &pattern);

// A search that a regular-expression engine stopped at one of its limits reads as this finding over
// the whole text, never as "nothing found".
inline constexpr const char *scanIncompleteDetectorId = "scan_incomplete";

class ShareRegex;

namespace SharePiiScanner {
struct Spec {
    QString id;
    QString kind;
    ShareSeverity severity;
    bool ignoreCase;
    QString pattern;
    std::optional<QString> validator;
};
const QList<Spec> &specs();
QList<ShareFinding> scan(const QString &text);
QString mask(const QString &text, const QList<ShareFinding> &findings);
QString placeholder(const QString &kind);
bool validate(const QString &validator, const QString &matched);
}  // namespace SharePiiScanner

// One compiled expression, matched over UTF-16 with every engine error reported.
class ShareRegex {
public:
    struct Match {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    enum class Outcome { done, engineError };

    explicit ShareRegex(const QString &pattern);  // a pattern that fails to compile stops the program
    ~ShareRegex();
    ShareRegex(const ShareRegex &) = delete;
    ShareRegex &operator=(const ShareRegex &) = delete;

    // Every match from left to right; the callback returns false to stop early.
    template<typename F>
    Outcome forEachMatch(const QString &text, F &&f) const {
        return run(text, [](void *ctx, Match m) { return (*static_cast<F *>(ctx))(m); }, &f);
    }
    // Whether there is a first match; an engine error counts as a match, so a risk is never missed.
    bool hasMatch(const QString &text) const;

private:
    Outcome run(const QString &text, bool (*cb)(void *, Match), void *ctx) const;
    void *m_code = nullptr;
};

}  // namespace pellix::share
