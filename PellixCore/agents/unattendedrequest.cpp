#include "agents/balancedblock.h"
#include "agents/unattendedrun.h"
#include "text/json.h"

namespace pellix::agents {

std::optional<UnattendedRun::ToolRequest> UnattendedRun::readToolRequest(const QString &reply,
                                                                        const QSet<QString> &offeredNames) {
    if (offeredNames.isEmpty()) return std::nullopt;
    // A reply is outside text: read only so far, and nested only so deep, before anything walks it.
    const auto block = firstBalancedBlock(QStringView(reply).left(replyReadLimit), QLatin1Char('{'), QLatin1Char('}'));
    if (!block) return std::nullopt;
    const QByteArray bytes = block->toUtf8();
    const auto value = text::readJson(std::string_view(bytes.constData(), size_t(bytes.size())), nullptr,
                                      text::JsonReadLimits{replyDepthLimit, size_t(replyReadLimit) * 3});
    if (!value || !value->is_object()) return std::nullopt;
    const auto name = text::stringMember(*value, "tool");
    if (!name || !offeredNames.contains(*name)) return std::nullopt;
    QString arguments = QStringLiteral("{}");
    if (const auto it = value->find("arguments"); it != value->end() && it->is_object())
        arguments = QString::fromStdString(text::writeCompactJson(*it, {false}));
    return ToolRequest{*name, arguments};
}

}  // namespace pellix::agents
