#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace pellix::intentactions {

inline const QString searchProviderPath = QStringLiteral("/com/pellix/Pellix/SearchProvider");
inline const QString runnerPath = QStringLiteral("/com/pellix/Pellix/Runner");
inline const QString applicationIcon = QStringLiteral("pellix");

// What a chosen result does: open that intent's form, or Pellix itself for a search.
struct ShortcutChoice {
    std::function<void(const QString &intentType)> openAction;
    std::function<void()> openPellix;
};

// KRunner's match: id, text, icon, category relevance, relevance, properties.
struct RunnerMatch {
    QString id, text, icon;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};
struct RunnerAction {
    QString id, text, icon;
};
QDBusArgument &operator<<(QDBusArgument &a, const RunnerMatch &m);
const QDBusArgument &operator>>(const QDBusArgument &a, RunnerMatch &m);
QDBusArgument &operator<<(QDBusArgument &a, const RunnerAction &m);
const QDBusArgument &operator>>(const QDBusArgument &a, RunnerAction &m);

// Both answer only this user's programs, as the intents do. QDBusContext is a direct base of
// each, so Qt DBus finds it through the class's own meta-object.
class GnomeSearchProvider : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")
public:
    GnomeSearchProvider(QDBusConnection connection, ShortcutChoice choice, QObject *parent = nullptr);
    bool registerOnBus();

public Q_SLOTS:
    QStringList GetInitialResultSet(const QStringList &terms);
    QStringList GetSubsearchResultSet(const QStringList &previousResults, const QStringList &terms);
    QList<QVariantMap> GetResultMetas(const QStringList &identifiers);
    void ActivateResult(const QString &identifier, const QStringList &terms, uint timestamp);
    void LaunchSearch(const QStringList &terms, uint timestamp);

private:
    bool callerIsThisUser();
    QDBusConnection m_connection;
    ShortcutChoice m_choice;
};

class KRunnerRunner : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")
public:
    KRunnerRunner(QDBusConnection connection, ShortcutChoice choice, QObject *parent = nullptr);
    bool registerOnBus();

public Q_SLOTS:
    QList<pellix::intentactions::RunnerAction> Actions();
    QList<pellix::intentactions::RunnerMatch> Match(const QString &query);
    void Run(const QString &matchId, const QString &actionId);

private:
    bool callerIsThisUser();
    QDBusConnection m_connection;
    ShortcutChoice m_choice;
};

void registerSearchBusTypes();

}  // namespace pellix::intentactions

Q_DECLARE_METATYPE(pellix::intentactions::RunnerMatch)
Q_DECLARE_METATYPE(pellix::intentactions::RunnerAction)
