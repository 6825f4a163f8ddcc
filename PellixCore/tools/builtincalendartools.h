#pragma once

#include "platform/defaults.h"
#include "tools/personaldataaccess.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::tools {

// "mcp_create_event", "mcp_query_calendar", "mcp_create_reminder" and "mcp_search_contacts":
// calendars and reminders are iCalendar files in a folder (libical), contacts vCard files in
// another, each behind the application's consent. Bodies never throw; their file work runs on
// the thread pool.
class BuiltInPersonalDataTools {
public:
    // The folders are settings; each is made (private) on first use.
    static inline const QString eventsFolderKey = QStringLiteral("tools.calendar.eventsFolder");
    static inline const QString remindersFolderKey = QStringLiteral("tools.calendar.remindersFolder");
    static inline const QString contactsFolderKey = QStringLiteral("tools.contacts.folder");
    // A file larger than this (a card with a big photo, a stray archive) is skipped.
    static constexpr qint64 maxFileBytes = 10 * 1024 * 1024;

    BuiltInPersonalDataTools(std::shared_ptr<platform::Defaults> defaults, std::shared_ptr<PersonalDataAccess> access)
        : m_defaults(std::move(defaults)), m_access(std::move(access)) {}

    // A stop ends the wait for the user's answer, which then counts as no access.
    QCoro::Task<QString> createEvent(QString title, QString startDate, QString endDate, std::optional<QString> notes,
                                     std::stop_token stop = {});
    QCoro::Task<QString> queryCalendar(QString startDate, QString endDate, std::stop_token stop = {});
    QCoro::Task<QString> createReminder(QString title, std::optional<QString> dueDate, std::optional<QString> notes,
                                        std::stop_token stop = {});
    QCoro::Task<QString> searchContacts(QString name, std::stop_token stop = {});

    // Date, "T", time with seconds and a zone ("Z" or an offset); no fractions.
    static std::optional<QDateTime> parseISO8601(const QString &text);
    static QString formatISO8601(const QDateTime &moment);

    QString folder(const QString &key, const QString &fallbackName) const;

private:
    std::shared_ptr<platform::Defaults> m_defaults;
    std::shared_ptr<PersonalDataAccess> m_access;
};

}  // namespace pellix::tools
