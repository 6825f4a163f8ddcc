#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/approotimages.h"

#include "design/peldesignmodule.h"
#include "imagegenviews/generatedimagethumbnailprovider.h"
#include "mathviews/mathviews.h"
#include "platform/logging.h"
#include "Pellix_Mac/shell/singleinstance.h"
#include "Pellix_Mac/intentservice/intentcommandline.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QQmlApplicationEngine>

namespace {

using Launch = pellix::shell::SingleInstance::Launch;

// A launch that another Pellix of its data root took the arguments of, did not answer, or that
// runs on another computer.
int endAsAnswered(Launch launch) {
    if (launch == Launch::handedOff) {
        QTextStream out(stdout);
        out << pellix::shell::SingleInstance::handedOffText << '\n';
        return 0;
    }
    if (launch == Launch::elsewhere) qWarning("%s", pellix::shell::SingleInstance::elsewhereText);
    else qWarning("Pellix already runs on this data root and does not answer; try again once it is up.");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    pellix::platform::installLogging();
    // Before anything reaches for the bus: none is started that would outlive this process.
    const bool withoutBus = pellix::intentservice::refuseSessionBusAutolaunch();
    QStringList given;
    for (int i = 1; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
    // The usage, or an option nobody knows: before any display is opened or any instance asked.
    if (pellix::intentservice::isAnsweredAtOnce(given)) {
        QTextStream out(stdout), err(stderr);
        return pellix::intentservice::answerAtOnce(given, out, err);
    }
    // The intents' command line: a bus client only, no window, no store, no second instance.
    if (pellix::intentservice::isIntentCommandLine(given)) {
        QCoreApplication client(argc, argv);
        QTextStream out(stdout), err(stderr);
        QFile in;
        (void)in.open(stdin, QIODevice::ReadOnly);
        auto bus = QDBusConnection::sessionBus();
        return pellix::intentservice::runIntentCommandLine(given, bus.isConnected() ? std::optional(bus) : std::nullopt,
                                                           out, err, in);
    }
    // One process runs on a data root, whatever path names it: it holds the root's lock and
    // claim for its whole life. A later launch hands its arguments (links) to it and ends, before
    // any display is opened: it needs none. The claim and the display checks block and need no
    // event loop, so no Qt application object is made for them: destroying one before the one
    // that shows windows would empty the accessibility factories Qt Quick put in as it loaded,
    // and screen readers would read no window.
    const bool handOffOnly = qEnvironmentVariableIsSet(pellix::shell::SingleInstance::handOffOnlyVariable);
    pellix::shell::DataRootLock lock(pellix::shell::DataRootLock::defaultDataRoot(), !handOffOnly);
    switch (const Launch claimed = pellix::shell::SingleInstance::claim(lock, given, handOffOnly)) {
    case Launch::handedOff:
    case Launch::unanswered:
    case Launch::elsewhere: return endAsAnswered(claimed);
    case Launch::notHandedOff: return pellix::shell::SingleInstance::notHandedOffExitCode;
    case Launch::runs: break;
    }
    // Qt would abort on a display it cannot reach, with advice to reinstall.
    if (!pellix::intentservice::hasDesktopSession(given)) {
        QTextStream err(stderr);
        return pellix::intentservice::answerNoDesktopSession(err);
    }
    if (const auto named = pellix::intentservice::unreachableDisplay(given)) {
        QTextStream err(stderr);
        return pellix::intentservice::answerUnreachableDisplay(*named, err);
    }
    // A widgets application only for the tray item, which lives in Qt Widgets.
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Pellix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("pellix"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Pellix/Shell/assets/SplashImage.png")));

    const QStringList arguments = QGuiApplication::arguments();
    pellix::shell::SingleInstance instance(pellix::shell::SingleInstance::socketPathFor(lock.dataRoot()),
                                           pellix::shell::SingleInstance::rootIdentity(lock.dataRoot()));
    // Another Pellix on this data root that the lock could not tell of answers on its socket:
    // it takes the arguments, as a running one does.
    if (const Launch listened = instance.listenOrHandOff(arguments.mid(1)); listened != Launch::runs)
        return endAsAnswered(listened);
    // Said by the launch that runs, not by one that handed its arguments over.
    if (withoutBus) qWarning("%s", pellix::intentservice::noSessionBusText);
    if (!lock.isHeld()) qWarning("The data root cannot be locked; another Pellix may run on it too.");
    if (!instance.isListening()) {
        qWarning("Links opened later cannot reach this window: its socket could not be made.");
    } else {
        // Launches that the lock tells of read its file; those it cannot (nobody holds the root
        // where it keeps no locks) read the runner file.
        const bool named = lock.announceRunner(instance.socketPath());
        if (!named || (lock.isHeld() && !lock.announce(instance.socketPath())))
            qWarning("Links opened later cannot reach this window: the data root could not name its socket.");
    }

    pellix::app::AppRoot root(arguments, pellix::app::AppRoot::Environment::live());
    QObject::connect(&instance, &pellix::shell::SingleInstance::argumentsReceived, &root,
                     &pellix::app::AppRoot::handleArguments);

    QQmlApplicationEngine engine;
    pellix::design::installDesign(engine);
    pellix::mathviews::installMathImageProvider(engine, root.mathImages());
    pellix::imagegenviews::installGeneratedImageProvider(engine, root.images().store, root.images().thumbnails, &root.context());
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&root)}});
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/PellixApp/qml/Main.qml")));
    root.openLinks(arguments.mid(1));
    return QGuiApplication::exec();
}
