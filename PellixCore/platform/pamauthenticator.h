#pragma once

#include "platform/appauthenticating.h"

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::platform {

// The answer to one prompt of a PAM module. The typed text is copied into one buffer of ours,
// handed to PAM as the copy it asks for and wiped as soon as the conversation step ends.
// answer() and cancel() may come from any thread; only the first counts.
class AuthPromptReply {
public:
    static constexpr qsizetype capacity = 512;  // PAM_MAX_RESP_SIZE

    AuthPromptReply();
    ~AuthPromptReply();
    AuthPromptReply(const AuthPromptReply &) = delete;
    AuthPromptReply &operator=(const AuthPromptReply &) = delete;

    void answer(const char *data, qsizetype size);
    // The field's text as UTF-8; the temporary bytes are wiped before this returns.
    void answer(QStringView typed);
    void cancel();

    // PAM's side: waits for the field; a copy for PAM (malloc'd) or null for Cancel.
    char *waitForCopy();
    // Every byte of the buffer is zero (after the copy was handed on, or before an answer).
    bool isWiped() const;

private:
    void wipe();

    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_done = false;
    bool m_cancelled = false;
    qsizetype m_size = 0;
    std::unique_ptr<char[]> m_buffer;
};

// What the lock screen and the settings prompt show of a PAM conversation. Called on the main
// thread. A module's prompt is a field (masked unless `echo`); its info and error lines are the
// message line, shown as plain text.
class AuthConversation {
public:
    virtual ~AuthConversation() = default;
    virtual void begin(const QString &reason) {}
    virtual void askField(const QString &prompt, bool echo, std::shared_ptr<AuthPromptReply> reply) = 0;
    virtual void showMessage(const QString &text, bool isError) = 0;
    virtual void end() {}
};

// The account password through libpam, on a thread of its own; the conversation is whatever
// the screens registered (none: a prompt is answered as Cancel).
class PamAuthenticator final : public AppAuthenticating {
public:
    struct Options {
        QString service = QStringLiteral("pellix");
        // The account; empty: this process's own user (getpwuid(getuid())), never the environment.
        QString user;
    };
    PamAuthenticator();
    explicit PamAuthenticator(Options options);
    ~PamAuthenticator() override;

    void setConversation(std::weak_ptr<AuthConversation> conversation);

    AppAuthAvailability availability() override;
    QCoro::Task<AppAuthResult> authenticate(QString reason, std::stop_token stop = {}) override;

    static QString currentUserName();

    struct Run;  // one transaction, shared with the PAM thread

private:
    Options m_options;
    std::weak_ptr<AuthConversation> m_conversation;  // set and read on the main thread
    std::weak_ptr<Run> m_running;
    QThreadPool m_thread;  // one thread: PAM transactions one at a time
};

}  // namespace pellix::platform
