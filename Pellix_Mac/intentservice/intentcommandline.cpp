#include "Pellix_Mac/intentservice/intentcommandline.h"

#include "Pellix_Mac/intentservice/intentbusadaptor.h"
#include "intents/intentdeclaration.h"
#include "intents/intententities.h"
#include "markdown/markdownblockparser.h"

#include <QDBusMessage>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace pellix::intentservice {

namespace {

const QStringList commands{QStringLiteral("--run"), QStringLiteral("--ask"), QStringLiteral("--list"),
                           QStringLiteral("--entities")};

int code(CommandLineExit e) { return static_cast<int>(e); }

// The queries --entities takes, with what each lists.
struct QueryListing {
    QString typeName;
    QString title;
};
const std::vector<QueryListing> &queries() {
    static const std::vector<QueryListing> rows{{intents::AIProviderQuery::typeName, QStringLiteral("AI providers")},
                                                {intents::AgentQuery::typeName, QStringLiteral("Agents")},
                                                {intents::ChatThreadQuery::typeName, QStringLiteral("Chats")}};
    return rows;
}

// The parameters whose values a query's ids are, in the order the intents declare them.
QStringList parametersListedBy(const QString &query) {
    QStringList names;
    for (const auto &d : intents::intentDeclarations())
        for (const auto &p : d.parameters)
            if (p.type == intents::IntentParameterType::entity && p.query == query && !names.contains(p.name))
                names << p.name;
    return names;
}

QString usage() {
    QString text = QStringLiteral(
        "usage: pellix [pellix:<link> ...]                  open Pellix, and the links given\n"
        "       pellix --action <IntentType>                open the form of one action\n"
        "       pellix --background                         serve the intents without a window\n"
        "       pellix --run <IntentType> [name=value ...]  run an intent in the running Pellix\n"
        "       pellix --ask <prompt> [name=value ...]      ask Pellix (AskAgentIntent)\n"
        "       pellix --list                               list the intents and the queries\n"
        "       pellix --entities <Query>                   list what a query suggests\n"
        "       pellix --help                               show this\n"
        "--entities takes one of these queries; the ids it lists fill the parameters named:\n");
    for (const auto &q : queries())
        text += QStringLiteral("  ") + q.typeName.leftJustified(18) + q.title + QStringLiteral(" (") +
                parametersListedBy(q.typeName).join(QStringLiteral(", ")) + QStringLiteral(")\n");
    text += QStringLiteral("A value of - is read from standard input. Exit status: 0 done, 1 refused or failed,\n"
                           "2 a usage error, 3 Pellix cannot be reached, 4 no desktop session to open Pellix in.\n");
    return text;
}

bool isHelp(const QString &argument) { return argument == u"--help" || argument == u"-h"; }

// The application's own options; the one after --action is its value.
const QStringList appOptions{QStringLiteral("--action"), QStringLiteral("--background"),
                             QStringLiteral("--voice-conversation")};

// Qt reads these itself (with one dash or two, a value after "=" or as the next argument).
const QStringList qtOptionsWithValue{
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("style"), QStringLiteral("stylesheet"),
    QStringLiteral("display"), QStringLiteral("geometry"), QStringLiteral("name"), QStringLiteral("title"),
    QStringLiteral("qmljsdebugger")};
const QStringList qtFlags{QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                          QStringLiteral("dograb"), QStringLiteral("sync")};

// The first option neither Pellix nor Qt knows; none when every option is known.
std::optional<QString> unknownOption(const QStringList &arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (!a.startsWith(u'-') || a == u"-") continue;
        if (a == u"--action") {
            ++i;
            continue;
        }
        if (appOptions.contains(a)) continue;
        QString name = a.mid(a.startsWith(u"--") ? 2 : 1);
        const bool hasValue = name.contains(u'=');
        name = name.section(u'=', 0, 0);
        if (qtFlags.contains(name)) continue;
        if (qtOptionsWithValue.contains(name)) {
            if (!hasValue) ++i;
            continue;
        }
        return a;
    }
    return std::nullopt;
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

// Why the bus gave no answer from Pellix, in the command line's words; nothing when Pellix answered.
std::optional<QString> unreachableText(const QDBusMessage &reply) {
    const QString name = reply.errorName();
    if (name == u"org.freedesktop.DBus.Error.ServiceUnknown" || name == u"org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name.startsWith(u"org.freedesktop.DBus.Error.Spawn")) {
        // Without a desktop session neither opening Pellix nor its background start works here.
        if (!hasDesktopSession({}))
            return QStringLiteral("Pellix is not running, and the session bus could not start it. Pellix needs a "
                                  "desktop session, and there is none here: start Pellix from your desktop, then try again.");
        return QStringLiteral("Pellix is not running, and the session bus could not start it. Open Pellix, or start "
                              "it with \u201Cpellix --background\u201D, then try again.");
    }
    if (name == u"org.freedesktop.DBus.Error.NoReply" || name == u"org.freedesktop.DBus.Error.Disconnected")
        return QStringLiteral("Pellix stopped before it answered. Open Pellix, then try again.");
    return std::nullopt;
}

QDBusMessage callPellix(QDBusConnection &bus, const QString &method, const QVariantList &args) {
    auto message = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, INT_MAX);  // the run takes what it takes
}

// The bidirectional controls: embeddings and overrides, isolates, the marks LRM, RLM and ALM.
// A terminal that lays text out by direction would let them reorder what the reader sees.
bool isBidiControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// Text from the store, a model or a caller is shown to the terminal, never obeyed by it: C0 and
// C1 controls other than the line feed and the tab, and the bidirectional controls, become
// U+FFFD, so an escape sequence (a clipboard write, a screen clear) prints as its harmless rest
// and no text runs backwards; a CR before a LF is dropped.
QString printable(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') continue;
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c);
        out += control && c != u'\n' && c != u'\t' ? QChar(0xFFFD) : QChar(c);
    }
    return out;
}

// One cell of a row of tab-separated columns: a line feed or a tab inside it shows as its mark
// (U+240A, U+2409), so no text can start a row or a column of its own.
QString printableCell(const QString &text) {
    return printable(text).replace(u'\n', QChar(0x240A)).replace(u'\t', QChar(0x2409));
}

// A failure as one plain line: the Markdown a provider writes its notices in read as text,
// its paragraphs and list items run together as sentences.
void plainPieces(const std::vector<markdown::MarkdownBlock> &blocks, QStringList &pieces) {
    using K = markdown::MarkdownBlock::Kind;
    for (const auto &b : blocks) {
        switch (b.kind) {
        case K::Paragraph:
        case K::Heading: pieces << b.text.plainText(); break;
        case K::Code:
        case K::Math: pieces << b.content; break;
        case K::Quote: plainPieces(b.children, pieces); break;
        case K::List: {
            int n = b.list->start;
            for (const auto &item : b.list->items) {
                QStringList inner;
                plainPieces(item.blocks, inner);
                pieces << (b.list->ordered ? QString::number(n++) + QStringLiteral(". ") : QString()) + inner.join(u' ');
            }
            break;
        }
        default: break;
        }
    }
}

QString plainLine(const QString &markdownText) {
    QStringList pieces;
    plainPieces(markdown::MarkdownBlockParser::parse(markdownText, false), pieces);
    QString out;
    for (QString piece : pieces) {
        piece.remove(QStringLiteral("\u26A0\uFE0F ")).remove(QStringLiteral("\u26A0 "));  // the notices' warning sign
        piece = piece.simplified();
        if (piece.isEmpty()) continue;
        if (!out.isEmpty()) {
            const QChar last = out.back();
            out += QStringLiteral(".:;,!?").contains(last) ? QStringLiteral(" ") : QStringLiteral(". ");
        }
        out += piece;
    }
    return out;
}

}  // namespace

bool isAnsweredAtOnce(const QStringList &arguments) {
    if (std::any_of(arguments.begin(), arguments.end(), isHelp)) return true;
    return !isIntentCommandLine(arguments) && unknownOption(arguments).has_value();
}

int answerAtOnce(const QStringList &arguments, QTextStream &out, QTextStream &err) {
    if (std::any_of(arguments.begin(), arguments.end(), isHelp)) {
        out << usage();
        out.flush();
        return code(CommandLineExit::ok);
    }
    if (const auto unknown = unknownOption(arguments)) err << "pellix: unknown option \u201C" << printable(*unknown) << "\u201D\n";
    err << usage();
    err.flush();
    return code(CommandLineExit::usage);
}

namespace {

// The platform and X display a launch asks Qt for: QT_QPA_PLATFORM, or Qt's -platform and
// -display among the arguments.
struct AskedDisplay {
    QString platform;
    std::optional<QString> display;  // -display's value
};

AskedDisplay askedDisplay(const QStringList &arguments) {
    AskedDisplay asked{qEnvironmentVariable("QT_QPA_PLATFORM"), std::nullopt};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (!a.startsWith(u'-')) continue;
        const QString name = a.mid(a.startsWith(u"--") ? 2 : 1);
        const QString option = name.section(u'=', 0, 0);
        if (option != u"platform" && option != u"display") continue;
        const QString value = name.contains(u'=') ? name.section(u'=', 1) : arguments.value(i + 1);
        if (option == u"platform") asked.platform = value;
        else asked.display = value;
    }
    return asked;
}

bool xServerAnswers(const QString &display) {
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    const bool answers = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    return answers;
}

// The compositor's socket: WAYLAND_DISPLAY as a path, or a name in the runtime folder.
bool waylandAnswers(const QString &display) {
    const QString name = display.isEmpty() ? QStringLiteral("wayland-0") : display;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!name.startsWith(u'/') && runtime.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(name.startsWith(u'/') ? name : runtime + u'/' + name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

QString quoted(const QString &value) { return QStringLiteral("\u201C") + printable(value) + QStringLiteral("\u201D"); }

}  // namespace

bool hasDesktopSession(const QStringList &arguments) {
    const AskedDisplay asked = askedDisplay(arguments);
    if ((asked.display && !asked.display->isEmpty()) || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    // Qt picks X11 when nothing is chosen; a platform that needs no display (offscreen, a frame
    // buffer) opens anywhere.
    const QStringList platforms = asked.platform.split(u';', Qt::SkipEmptyParts);
    return std::any_of(platforms.begin(), platforms.end(), [](const QString &p) { return p.section(u':', 0, 0) != u"xcb"; });
}

int answerNoDesktopSession(QTextStream &err) {
    err << "Pellix needs a desktop session, and there is none here (no DISPLAY or WAYLAND_DISPLAY is set). Start "
           "Pellix from your desktop.\n";
    err.flush();
    return code(CommandLineExit::noDesktop);
}

bool refuseSessionBusAutolaunch() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    // Where libdbus looks next, as it checks it: a socket of this user's.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat bus {};
    if (!runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &bus) == 0 && S_ISSOCK(bus.st_mode) && bus.st_uid == ::getuid())
        return false;
    // No address of a known kind: every connection fails at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return true;
}

std::optional<QString> unreachableDisplay(const QStringList &arguments) {
    const AskedDisplay asked = askedDisplay(arguments);
    QStringList platforms = asked.platform.split(u';', Qt::SkipEmptyParts);
    // Qt's own choice when none is asked for: Wayland first in a Wayland session, then X11.
    if (platforms.isEmpty()) {
        if (qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland") platforms << QStringLiteral("wayland");
        platforms << QStringLiteral("xcb");
    }
    QStringList named;
    for (const QString &entry : platforms) {
        const QString platform = entry.section(u':', 0, 0);
        if (platform == u"xcb") {
            const QString display = asked.display.value_or(qEnvironmentVariable("DISPLAY"));
            if (xServerAnswers(display)) return std::nullopt;
            const QString variable = asked.display ? QStringLiteral("-display") : QStringLiteral("DISPLAY");
            const QString said = display.isEmpty() ? QStringLiteral("no DISPLAY is set") : variable + QStringLiteral(" is ") + quoted(display);
            if (!named.contains(said)) named << said;
        } else if (platform.startsWith(u"wayland")) {
            const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
            if (waylandAnswers(display)) return std::nullopt;
            const QString said = display.isEmpty() ? QStringLiteral("no WAYLAND_DISPLAY is set")
                                                   : QStringLiteral("WAYLAND_DISPLAY is ") + quoted(display);
            if (!named.contains(said)) named << said;
        } else {
            return std::nullopt;
        }
    }
    return named.join(QStringLiteral(" and "));
}

int answerUnreachableDisplay(const QString &named, QTextStream &err) {
    err << "Pellix needs a desktop session, and the display named here cannot be reached (" << named
        << "). Start Pellix from your desktop.\n";
    err.flush();
    return code(CommandLineExit::noDesktop);
}

bool isIntentCommandLine(const QStringList &arguments) {
    return !arguments.isEmpty() && commands.contains(arguments.first());
}

int runIntentCommandLine(const QStringList &arguments, std::optional<QDBusConnection> bus, QTextStream &out,
                         QTextStream &err, QIODevice &in) {
    registerIntentBusTypes();
    auto usageError = [&](const QString &why) {
        if (!why.isEmpty()) err << printable(why) << '\n';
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
        method = QStringLiteral("Run");
        args << type << parameters;
    }

    if (!bus || !bus->isConnected()) {
        err << "Pellix could not be reached: there is no session bus to find it on.\n";
        err.flush();
        return code(CommandLineExit::unreachable);
    }
    const QDBusMessage reply = callPellix(*bus, method, args);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (const auto why = unreachableText(reply)) {
            err << *why << '\n';
            err.flush();
            return code(CommandLineExit::unreachable);
        }
        if (reply.errorName() == errorInvalidParameter || reply.errorName() == errorUnknownIntent) {
            err << printable(reply.errorMessage()) << '\n';
            err.flush();
            return code(CommandLineExit::usage);
        }
        err << printable(reply.errorMessage()) << '\n';
        err.flush();
        return code(CommandLineExit::refused);
    }

    if (method == u"Run") {
        const QString value = reply.arguments().value(0).toString();
        const QString dialog = reply.arguments().value(1).toString();
        if (reply.arguments().value(2).toBool()) {
            err << printable(plainLine(value)) << '\n';
            err.flush();
            return code(CommandLineExit::refused);
        }
        // A run that answers nothing (the voice conversation) prints nothing, not an empty line.
        out << printable(value);
        if (!value.isEmpty() && !value.endsWith(u'\n')) out << '\n';
        if (dialog != value) err << printable(dialog) << '\n';
    } else if (method == u"Intents") {
        for (const auto &i : qdbus_cast<QList<IntentListing>>(reply.arguments().value(0)))
            out << printable(i.typeName) << '\t' << printable(i.title) << '\n';
        for (const auto &q : queries())
            out << q.typeName << '\t' << q.title << QStringLiteral(" (pellix --entities %1)\n").arg(q.typeName);
    } else {
        for (const auto &e : qdbus_cast<QList<EntityListing>>(reply.arguments().value(0)))
            out << printableCell(e.id) << '\t' << printableCell(e.title) << '\t' << printableCell(e.subtitle) << '\n';
    }
    out.flush();
    err.flush();
    return code(CommandLineExit::ok);
}

}  // namespace pellix::intentservice
