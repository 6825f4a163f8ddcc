#pragma once

#include "async/asyncevent.h"
#include "platform/defaults.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::tools {

enum class PersonalDataKind { events, reminders, contacts };

// What the user answered about one kind of personal data, kept in the defaults under
// "tools.access.<kind>" ("fullAccess", "limited", "writeOnly", "denied", "restricted").
enum class PersonalDataStatus { notDetermined, restricted, denied, writeOnly, limited, fullAccess };

// The application's consent to the calendars, the reminders and the contacts: asked once per
// kind, the answer remembered. Main thread.
class PersonalDataAccess {
public:
    // Puts the question to the user; true when granted. Throwing (a stop included) counts as a
    // failed request.
    using Prompter = std::function<QCoro::Task<bool>(PersonalDataKind kind, std::stop_token stop)>;

    PersonalDataAccess(std::shared_ptr<platform::Defaults> defaults, Prompter prompter)
        : m_defaults(std::move(defaults)), m_prompter(std::move(prompter)) {}

    static QString key(PersonalDataKind kind);
    PersonalDataStatus status(PersonalDataKind kind) const;
    void setStatus(PersonalDataKind kind, PersonalDataStatus status);

    // Asks when nothing was decided yet (once, however many calls wait); the answer is stored.
    // Nothing when the question could not be put.
    QCoro::Task<std::optional<bool>> request(PersonalDataKind kind, std::stop_token stop = {});

    // Full access only; not decided yet asks; anything else is no.
    QCoro::Task<bool> hasFullAccess(PersonalDataKind kind, std::stop_token stop = {});

private:
    std::shared_ptr<platform::Defaults> m_defaults;
    Prompter m_prompter;
    QHash<int, async::AsyncEvent> m_asking;
};

// Asks through a desktop notification with "Allow" and "Don't Allow" buttons. A desktop
// without buttons on its notifications (or without the service) cannot be asked.
class FreedesktopAccessPrompter final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QCoro::Task<bool> ask(PersonalDataKind kind, std::stop_token stop);

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);
    void closed(uint id, uint reason);

private:
    bool listen();
    bool m_listening = false;
    QHash<uint, std::shared_ptr<std::optional<bool>>> m_answers;
    QHash<uint, async::AsyncEvent> m_done;
    // Answers that came while a question's id was not known yet (nothing: dismissed); kept
    // only while a question is being posted.
    QHash<uint, std::optional<bool>> m_early;
    int m_posting = 0;
};

}  // namespace pellix::tools
