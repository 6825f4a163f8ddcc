/*
 * Ties each share kind to its name in the document's JSON, in both directions from one switch, and
 * gives the two error types their debug text.
 */
#include "share/sharedocument.h"

namespace pellix::share {

const QList<int> &ShareLimits::expiryDays() {
    static const QList<int> days{1, 7, 30};
    return days;
}

QString rawValue(ShareKind kind) {
    switch (kind) {
    case ShareKind::transcript: return QStringLiteral("transcript");
    case ShareKind::decision: return QStringLiteral("decision");
    case ShareKind::agentPack: return QStringLiteral("agent_pack");
    }
    return {};
}

// Compares case-sensitively against rawValue(), so an unknown name gives nullopt and the caller
// has to handle it.
std::optional<ShareKind> shareKindFromRawValue(const QString &raw) {
    for (ShareKind k : allShareKinds())
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

QDebug operator<<(QDebug d, const ShareFormatError &e) {
    QDebugStateSaver saver(d);
    d.noquote() << e.code;
    return d;
}

QDebug operator<<(QDebug d, const ShareOpenError &) {
    QDebugStateSaver saver(d);
    d.noquote() << "ShareOpenError";
    return d;
}

}  // namespace pellix::share
