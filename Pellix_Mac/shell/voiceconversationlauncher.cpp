/*
 * Passes two timed marks through the user defaults: a launch request and a thread's id. Each
 * reader judges the age of its mark against the given now and removes the mark it accepts.
 */
#include "Pellix_Mac/shell/voiceconversationlauncher.h"

#include <QVariantMap>

namespace pellix::shell::VoiceConversationLauncher {

namespace {
double seconds(const QDateTime &t) { return double(t.toMSecsSinceEpoch()) / 1000.0; }
}  // namespace

void request(const QDateTime &now, platform::Defaults &defaults) { defaults.setValue(requestKey, seconds(now)); }

bool consumeRequest(const QDateTime &now, platform::Defaults &defaults) {
    if (!defaults.contains(requestKey)) return false;
    bool ok = false;
    const double at = defaults.value(requestKey).toDouble(&ok);
    // Removed before its age is judged, so a stale or unreadable request is dropped as well. An
    // age of 120 s passes, 121 s does not.
    defaults.remove(requestKey);
    if (!ok) return false;
    const double age = seconds(now) - at;
    return age <= lifetime && age >= -futureSlack;
}

void markAutoStart(const QString &threadId, const QDateTime &now, platform::Defaults &defaults) {
    defaults.setValue(autoStartKey, QVariantMap{{QStringLiteral("id"), threadId}, {QStringLiteral("at"), seconds(now)}});
}

bool takeAutoStart(const QString &threadId, const QDateTime &now, platform::Defaults &defaults) {
    const QVariantMap mark = defaults.value(autoStartKey).toMap();
    // A missing mark reads as an empty id, which would match an empty threadId without the second
    // test.
    if (mark.value(QStringLiteral("id")).toString() != threadId || threadId.isEmpty()) return false;
    defaults.remove(autoStartKey);
    const double age = seconds(now) - mark.value(QStringLiteral("at")).toDouble();
    return age >= 0 && age <= lifetime;
}

}  // namespace pellix::shell::VoiceConversationLauncher
