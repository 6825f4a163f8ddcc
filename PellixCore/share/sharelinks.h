#pragma once

#include <QDebug>
#include <QString>

#include <optional>

namespace pellix::share {

struct ParsedShareLink {
    QString id;
    QString key;  // still encoded; never shown
    QString description() const;
    bool operator==(const ParsedShareLink &) const = default;
};
QDebug operator<<(QDebug d, const ParsedShareLink &link);

// Either a parsed link or the reason code of the first failing check.
struct ShareLinkParse {
    std::optional<ParsedShareLink> valid;
    QString invalid;
    bool isValid() const { return valid.has_value(); }
    static ShareLinkParse ok(ParsedShareLink link) { return {std::move(link), {}}; }
    static ShareLinkParse fail(QString code) { return {std::nullopt, std::move(code)}; }
    bool operator==(const ShareLinkParse &) const = default;
};
QDebug operator<<(QDebug d, const ShareLinkParse &parse);

// Links of one share-link host (the deployment's "shareHost", a lower-case host name).
class ShareLinks {
public:
    explicit ShareLinks(QString host) : m_host(std::move(host)) {}
    const QString &host() const { return m_host; }

    QString build(const QString &id, const QString &keyBase64URL) const;
    QString withoutKey(const QString &id) const;
    bool isShareHost(const std::optional<QString> &text) const;
    std::optional<QString> idOnly(const QString &text) const;
    ShareLinkParse parse(const QString &text) const;

private:
    QString m_host;
};

}  // namespace pellix::share
