/*
 * Gives approval reasons their stored names and prompt sentences, builds requests with fresh ids,
 * and rewrites text so that hidden characters show. Both directions between a reason and its name
 * go through one table, so they cannot drift apart. The display conversion is independent of that
 * table and works on whole code points.
 */
#include "toolapproval/toolapprovaltypes.h"

#include "text/textutil.h"

#include <unicode/uchar.h>

#include <array>

namespace pellix::toolapproval {
namespace {

struct ReasonRow {
    ToolApprovalReason reason;
    const char *raw;
    const char *explanation;
};

// A new reason needs a row here and a larger array size; without its row, row() would present it
// as writesData.
constexpr std::array<ReasonRow, 6> reasonRows{{
    {ToolApprovalReason::writesData, "writesData", "This tool can change something, send something, run code or cost money."},
    {ToolApprovalReason::externalTool, "externalTool", "This tool comes from a connected server. Pellix cannot check what it does."},
    {ToolApprovalReason::readsPrivateData, "readsPrivateData", "This tool reads private information from your device."},
    {ToolApprovalReason::arbitraryNetwork, "arbitraryNetwork", "This tool can contact any web address."},
    {ToolApprovalReason::networkAfterPrivateData, "networkAfterPrivateData",
     "Private information was read earlier in this conversation, and this tool sends data over the internet."},
    {ToolApprovalReason::askEveryTime, "askEveryTime", "You asked to be asked before every tool."},
}};

const ReasonRow &row(ToolApprovalReason reason) {
    for (const ReasonRow &r : reasonRows)
        if (r.reason == reason) return r;
    // Reached only by a value that has no row; it keeps the returned reference valid.
    return reasonRows.front();
}

// Characters that render as nothing or reorder text: every default-ignorable one (bidi
// controls, joiners, fillers, variation selectors, tags), controls other than line breaks and
// tabs, the line and paragraph separators and the interlinear annotation marks.
bool isDeceptive(char32_t c) {
    if (c == U'\n' || c == U'\t') return false;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    if (c == 0x180E || c == 0x2028 || c == 0x2029) return true;
    if (c >= 0xFFF9 && c <= 0xFFFB) return true;
    // The separators and annotation marks are tested above because this Unicode property does not
    // cover them.
    return u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

}  // namespace

QString rawValue(ToolApprovalReason reason) { return QString::fromLatin1(row(reason).raw); }

std::optional<ToolApprovalReason> toolApprovalReasonFromRawValue(const QString &raw) {
    // The match is exact and case-sensitive; an unknown name gives nothing, not a default reason.
    for (const ReasonRow &r : reasonRows)
        if (raw == QLatin1String(r.raw)) return r.reason;
    return std::nullopt;
}

QString explanation(ToolApprovalReason reason) { return QString::fromUtf8(row(reason).explanation); }

ToolApprovalRequest ToolApprovalRequest::make(QString toolName, QString arguments, ToolApprovalReason reason,
                                              bool canAlwaysAllow, QString source, QString summary,
                                              std::optional<QString> fullText, std::optional<ToolServerInfo> server) {
    // Filled by position, so the order must follow the struct's fields; two swapped strings would
    // still compile.
    return ToolApprovalRequest{text::makeUUIDString(), std::move(toolName), std::move(arguments), reason, canAlwaysAllow,
                               std::move(source), std::move(summary), std::move(fullText), std::move(server)};
}

QString approvalDisplayText(const QString &text) {
    QString out;
    out.reserve(text.size());
    // Going through UCS-4 joins surrogate pairs, so a character beyond U+FFFF is tested as one
    // value.
    for (char32_t c : text.toUcs4()) {
        if (isDeceptive(c))
            out += QStringLiteral("\\u{") + QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char('}');
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

}  // namespace pellix::toolapproval
