#include "Pellix_Mac/intentservice/intentcommandline.h"

#include "Pellix_Mac/intentservice/intentbusadaptor.h"
#include "intents/intentdeclaration.h"

#include <QDBusMessage>
#include <QLocale>

#include <climits>

namespace pellix::intentservice {

namespace {

const QStringList commands{QStringLiteral("--run"), QStringLiteral("--ask"), QStringLiteral("--list"),
                           QStringLiteral("--entities")};

int code(CommandLineExit e) { return static_cast<int>(e); }

QString usage() {
    return QStringLiteral("usage: pellix --run <IntentType> [name=value ...]\n"
                          "       pellix --ask <prompt> [name=value ...]\n"
                          "       pellix --list\n"
                          "       pellix --entities <Query>\n");
}

// A value as its declared type wants it; nothing when it does not parse.
std::optional<QVariant> parsed(const intents::IntentParameter &p, const QString &text) {
    using T = intents::IntentParameterType;
    switch (p.type) {
    case T::boolean:
        if (text == u"true") return QVariant(true);
        if (text == u"false") return QVariant(false);
        return std::nullopt;
    case T::integer: {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok);
        if (!ok) return std::nullopt;
        return QVariant(n);
    }
    case T::decimal: {
        bool ok = false;
        const double d = QLocale::c().toDouble(text, &ok);  // never the user's decimal comma
        if (!ok) return std::nullopt;
        return QVariant(d);
    }
    default: return QVariant(text);
    }
}

bool unreachable(const QDBusMessage &reply) {
    const QString name = reply.errorName();
    return name == u"org.freedesktop.DBus.Error.ServiceUnknown" || name == u"org.freedesktop.DBus.Error.NoReply" ||
           name == u"org.freedesktop.DBus.Error.Disconnected" || name == u"org.freedesktop.DBus.Error.Spawn.ChildExited" ||
           name.startsWith(u"org.freedesktop.DBus.Error.Spawn");
}

QDBusMessage callPellix(QDBusConnection &bus, const QString &method, const QVariantList &args) {
    auto message = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, INT_MAX);  // the run takes what it takes
}

}  // namespace

bool isIntentCommandLine(const QStringList &arguments) {
    return !arguments.isEmpty() && commands.contains(arguments.first());
}

int runIntentCommandLine(const QStringList &arguments, std::optional<QDBusConnection> bus, QTextStream &out,
                         QTextStream &err, QIODevice &in) {
    registerIntentBusTypes();
    auto usageError = [&](const QString &why) {
        if (!why.isEmpty()) err << why << '\n';
        err << usage();
        err.flush();
        return code(CommandLineExit::usage);
    };
    if (!isIntentCommandLine(arguments)) return usageError({});
    const QString command = arguments.first();

    // Read and check everything before reaching for the bus, so a usage error is always 2.
    QString method;
    QVariantList args;
    if (command == u"--list") {
        if (arguments.size() != 1) return usageError(QStringLiteral("--list takes no arguments."));
        method = QStringLiteral("Intents");
    } else if (command == u"--entities") {
        if (arguments.size() != 2) return usageError(QStringLiteral("--entities takes one query name."));
        method = QStringLiteral("SuggestedEntities");
        args << arguments.at(1);
    } else {
        if (arguments.size() < 2) return usageError({});
        const bool ask = command == u"--ask";
        const QString type = ask ? QStringLiteral("AskAgentIntent") : arguments.at(1);
        const auto *declaration = intents::intentDeclaration(type);
        if (!declaration) return usageError(QStringLiteral("Pellix has no intent named \u201C%1\u201D.").arg(type));
        QVariantMap parameters;
        bool readInput = false;
        auto value = [&](QString text) -> QString {
            if (text != u"-") return text;
            readInput = true;
            return QString::fromUtf8(in.readAll());
        };
        if (ask) {
            parameters.insert(QStringLiteral("prompt"), value(arguments.at(1)));
        }
        for (const QString &pair : arguments.mid(2)) {
            const auto eq = pair.indexOf(u'=');
            if (eq <= 0) return usageError(QStringLiteral("\u201C%1\u201D is not name=value.").arg(pair));
            const QString name = pair.left(eq);
            const auto *p = declaration->parameter(name);
            if (!p) return usageError(QStringLiteral("%1 has no parameter \u201C%2\u201D.").arg(type, name));
            QString text = pair.mid(eq + 1);
            if (text == u"-" && readInput) return usageError(QStringLiteral("Standard input can be read once."));
            text = value(text);
            const auto v = parsed(*p, text);
            if (!v) return usageError(QStringLiteral("\u201C%1\u201D is no value for %2.").arg(text, name));
            parameters.insert(name, *v);
        }
        method = QStringLiteral("Perform");
        args << type << parameters;
    }

    if (!bus || !bus->isConnected()) {
        err << "Pellix cannot be reached: there is no session bus.\n";
        err.flush();
        return code(CommandLineExit::unreachable);
    }
    const QDBusMessage reply = callPellix(*bus, method, args);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (unreachable(reply)) {
            err << "Pellix cannot be reached: " << reply.errorMessage() << '\n';
            err.flush();
            return code(CommandLineExit::unreachable);
        }
        if (reply.errorName() == errorInvalidParameter || reply.errorName() == errorUnknownIntent) {
            err << reply.errorMessage() << '\n';
            err.flush();
            return code(CommandLineExit::usage);
        }
        err << reply.errorMessage() << '\n';
        err.flush();
        return code(CommandLineExit::refused);
    }

    if (method == u"Perform") {
        const QString value = reply.arguments().value(0).toString();
        const QString dialog = reply.arguments().value(1).toString();
        // A run that answers nothing (the voice conversation) prints nothing, not an empty line.
        out << value;
        if (!value.isEmpty() && !value.endsWith(u'\n')) out << '\n';
        if (dialog != value) err << dialog << '\n';
    } else if (method == u"Intents") {
        for (const auto &i : qdbus_cast<QList<IntentListing>>(reply.arguments().value(0)))
            out << i.typeName << '\t' << i.title << '\n';
    } else {
        for (const auto &e : qdbus_cast<QList<EntityListing>>(reply.arguments().value(0)))
            out << e.id << '\t' << e.title << '\t' << e.subtitle << '\n';
    }
    out.flush();
    err.flush();
    return code(CommandLineExit::ok);
}

}  // namespace pellix::intentservice
