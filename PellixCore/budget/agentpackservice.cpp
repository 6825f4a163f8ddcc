#include "budget/agentpackservice.h"

#include <QStringView>

namespace pellix::budget {

namespace {

bool isAsciiAlnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isHexDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool anyScalarFails(const QString &text, Pred ok) {
    // UTF-16 units: anything outside ASCII, surrogates included, fails before pairing matters.
    for (QChar ch : text) {
        const char32_t c = ch.unicode();
        if (c > 127 || !ok(c)) return true;
    }
    return false;
}

}  // namespace

bool AgentPackService::hasBadAvatarCharacter(const QString &text) {
    return anyScalarFails(text, [](char32_t c) { return c == '-' || c == '.' || isAsciiAlnum(c); });
}

bool AgentPackService::hasBadHexDigit(const QString &text) { return anyScalarFails(text, isHexDigit); }

QString AgentPackService::acceptedAvatarSystemImage(const QString &text) {
    // Only ASCII passes the check, so the length is the character count.
    if (text.isEmpty() || text.size() > 64 || hasBadAvatarCharacter(text)) return defaultAvatarSystemImage;
    return text;
}

QString AgentPackService::acceptedThemeColorHex(const QString &text) {
    if (text.size() != 7 || text.front() != QLatin1Char('#') || hasBadHexDigit(text.mid(1))) return defaultThemeColorHex;
    return text;
}

}  // namespace pellix::budget
