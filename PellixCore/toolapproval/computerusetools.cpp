/*
 * Names the computer-use tools and turns a pending call into the text the user reads before
 * answering. describe parses the arguments as JSON and builds a sentence by tool; wrong types and
 * unreadable JSON lead to fallback words instead of an error.
 */
#include "toolapproval/computerusetools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace pellix::toolapproval::ComputerUseTools {
namespace {

QString stringMember(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

}  // namespace

const QSet<QString> &names() {
    static const QSet<QString> set{QStringLiteral("mac_observe_screen"), QStringLiteral("mac_act"),
                                   QStringLiteral("mac_open_app"), QStringLiteral("mac_run_shortcut")};
    return set;
}

bool isAction(const QString &name) { return names().contains(name) && name != QLatin1String("mac_observe_screen"); }

QString describe(const QString &name, const QString &arguments) {
    // Text that is not a JSON object yields an empty object, so the fallbacks below apply.
    const QJsonObject args = QJsonDocument::fromJson(arguments.toUtf8()).object();
    if (name == QLatin1String("mac_act")) {
        QString action = stringMember(args, "action");
        // Tests the type, not the text: a missing action reads "act", while an empty string stays
        // empty.
        if (!args.value(QLatin1String("action")).isString()) action = QStringLiteral("act");
        QString target;
        // A menu path wins when an element id is given too.
        if (args.value(QLatin1String("menuPath")).isArray()) {
            QStringList parts;
            for (const QJsonValue &v : args.value(QLatin1String("menuPath")).toArray()) parts << v.toString();
            target = QStringLiteral("menu ") + parts.join(QStringLiteral(" \u203A "));
        } else if (args.value(QLatin1String("elementId")).isString()) {
            target = stringMember(args, "elementId");
        }
        QString value;
        if (args.value(QLatin1String("value")).isString())
            value = QStringLiteral(" \u2192 \"") + stringMember(args, "value").left(60) + QLatin1Char('"');
        QString why;
        if (args.value(QLatin1String("why")).isString()) why = QLatin1Char('\n') + stringMember(args, "why");
        return action + QLatin1Char(' ') + target + value + why;
    }
    if (name == QLatin1String("mac_open_app")) {
        const QString app = stringMember(args, "name");
        return QStringLiteral("Open ") + (args.value(QLatin1String("name")).isString() ? app : QStringLiteral("an app"));
    }
    if (name == QLatin1String("mac_run_shortcut"))
        return QStringLiteral("Run the Shortcut \"") + stringMember(args, "name") + QLatin1Char('"');
    // Any other tool, the screen observer included, is shown by its bare name.
    return name;
}

}  // namespace pellix::toolapproval::ComputerUseTools
