/*
 * Checks a user through PAM on a one-thread pool while the prompts are answered on the main
 * thread. authenticate makes a Run, starts the transaction and awaits its Outcome, which resultOf
 * translates. PAM calls converse on the pool thread; it posts each prompt to the main thread and
 * blocks on an AuthPromptReply until that is answered or cancelled. Run's mutex guards the pending
 * reply and the stopped flag, through which a stop token or the destructor wakes a blocked prompt.
 */
#include "platform/pamauthenticator.h"

#include "async/executor.h"
#include "async/poolwork.h"

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace pellix::platform {

AuthPromptReply::AuthPromptReply() : m_buffer(std::make_unique<char[]>(capacity)) {
    std::memset(m_buffer.get(), 0, capacity);
}

AuthPromptReply::~AuthPromptReply() { wipe(); }

void AuthPromptReply::wipe() {
    // Unlike a plain memset, explicit_bzero is not optimised away when the buffer is not read
    // again.
    explicit_bzero(m_buffer.get(), capacity);
    m_size = 0;
}

void AuthPromptReply::answer(const char *data, qsizetype size) {
    {
        std::lock_guard lock(m_mutex);
        // The first answer or cancel wins. m_done stays set after the wipe, so a late answer
        // cannot fill the buffer again.
        if (m_done) return;
        // PAM takes at most this much; what is longer cannot be the password.
        m_size = std::min(size, capacity - 1);
        std::memcpy(m_buffer.get(), data, static_cast<size_t>(m_size));
        m_buffer[m_size] = '\0';
        m_done = true;
    }
    m_answered.notify_all();
}

void AuthPromptReply::answer(QStringView typed) {
    QByteArray utf8 = typed.toUtf8();
    answer(utf8.constData(), utf8.size());
    // The temporary UTF-8 copy holds the typed secret too, and is cleared before its memory is
    // released.
    explicit_bzero(utf8.data(), static_cast<size_t>(utf8.size()));
}

void AuthPromptReply::cancel() {
    {
        std::lock_guard lock(m_mutex);
        if (m_done) return;
        m_done = m_cancelled = true;
    }
    m_answered.notify_all();
}

char *AuthPromptReply::waitForCopy() {
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [this] { return m_done; });
    // Null means cancelled, and converse treats a strdup that found no memory the same way.
    // Otherwise the caller owns the copy.
    if (m_cancelled) return nullptr;
    char *copy = strdup(m_buffer.get());  // PAM frees what it is given
    wipe();
    return copy;
}

bool AuthPromptReply::isWiped() const {
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < capacity; ++i)
        if (m_buffer[i] != 0) return false;
    return true;
}

// One transaction's state, shared by the PAM thread and the main thread.
struct PamAuthenticator::Run {
    std::mutex mutex;
    std::weak_ptr<AuthConversation> conversation;
    std::shared_ptr<AuthPromptReply> pending;
    bool stopped = false;
    // Read on the PAM thread only.
    bool cancelled = false;
    // Set by any message from the stack, an information text included, not only by a prompt.
    bool spoke = false;

    void stop() {
        std::shared_ptr<AuthPromptReply> reply;
        {
            std::lock_guard lock(mutex);
            // Setting the flag and reading pending under one lock leaves no gap: either converse
            // has published its reply and it is cancelled here, or converse sees the flag and
            // cancels the reply itself.
            stopped = true;
            reply = pending;
        }
        if (reply) reply->cancel();
    }
};

namespace {

struct Outcome {
    int code = PAM_SYSTEM_ERR;
    bool started = false;
    bool cancelled = false;
    bool spoke = false;
};

void freeResponses(pam_response *responses, int count) {
    for (int i = 0; i < count; ++i) {
        // The array came from calloc, so entries not yet answered, and those of plain messages,
        // are null and skipped.
        if (!responses[i].resp) continue;
        explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
        std::free(responses[i].resp);
    }
    std::free(responses);
}

int converse(int count, const pam_message **messages, pam_response **out, void *data) {
    auto *run = static_cast<PamAuthenticator::Run *>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto *responses = static_cast<pam_response *>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!responses) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message *m = messages[i];
        run->spoke = true;
        const QString text = QString::fromUtf8(m->msg ? m->msg : "");
        std::weak_ptr<AuthConversation> conversation;
        {
            std::lock_guard lock(run->mutex);
            conversation = run->conversation;
        }
        switch (m->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
        case PAM_PROMPT_ECHO_ON: {
            auto reply = std::make_shared<AuthPromptReply>();
            {
                std::lock_guard lock(run->mutex);
                if (run->stopped) reply->cancel();
                // Published before the prompt is posted and waited for, so a stop can reach the
                // reply during the whole wait.
                run->pending = reply;
            }
            const bool echo = m->msg_style == PAM_PROMPT_ECHO_ON;
            async::postToMain([conversation, text, echo, reply] {
                if (auto c = conversation.lock()) c->askField(text, echo, reply);
                else reply->cancel();  // nobody can answer
            });
            // Blocks the PAM thread until the main thread answers or someone cancels. Main-thread
            // code that waits for this thread must therefore cancel first.
            char *copy = reply->waitForCopy();
            {
                std::lock_guard lock(run->mutex);
                run->pending.reset();
            }
            if (!copy) {
                // Kept apart from the return code, since PAM reports a conversation error that
                // resultOf would otherwise take for a failed login.
                run->cancelled = true;
                freeResponses(responses, count);
                return PAM_CONV_ERR;
            }
            responses[i].resp = copy;
            break;
        }
        case PAM_TEXT_INFO:
        case PAM_ERROR_MSG: {
            const bool isError = m->msg_style == PAM_ERROR_MSG;
            // Posted without waiting, as a message needs no answer; its response stays null.
            async::postToMain([conversation, text, isError] {
                if (auto c = conversation.lock()) c->showMessage(text, isError);
            });
            break;
        }
        default:
            freeResponses(responses, count);
            return PAM_CONV_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

AppAuthResult resultOf(const Outcome &o) {
    // The order matters: code means something only once a transaction started, and a cancel
    // outranks whatever code PAM gave after it.
    if (!o.started) return AppAuthResult::unavailable;
    if (o.cancelled) return AppAuthResult::cancelled;
    switch (o.code) {
    case PAM_SUCCESS:
    case PAM_NEW_AUTHTOK_REQD:
        // A stack that let us in without a word (an empty password under nullok) proves nothing.
        return o.spoke ? AppAuthResult::success : AppAuthResult::unavailable;
    case PAM_USER_UNKNOWN:
    case PAM_AUTHINFO_UNAVAIL: return AppAuthResult::unavailable;
    default: return AppAuthResult::failed;
    }
}

}  // namespace

PamAuthenticator::PamAuthenticator() : PamAuthenticator(Options{}) {}

PamAuthenticator::PamAuthenticator(Options options) : m_options(std::move(options)) {
    if (m_options.user.isEmpty()) m_options.user = currentUserName();
    // One thread means one transaction at a time; a second one waits for the first. Without an
    // expiry the idle thread is kept.
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
}

PamAuthenticator::~PamAuthenticator() {
    // The stop must come before waitForDone, which would otherwise wait for a thread blocked in a
    // prompt.
    if (auto run = m_running.lock()) run->stop();
    m_thread.waitForDone();
}

QString PamAuthenticator::currentUserName() {
    const passwd *pw = getpwuid(getuid());
    return pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

void PamAuthenticator::setConversation(std::weak_ptr<AuthConversation> conversation) {
    m_conversation = std::move(conversation);
}

AppAuthAvailability PamAuthenticator::availability() {
    if (m_options.user.isEmpty()) return AppAuthAvailability::none;
    const QByteArray service = m_options.service.toUtf8();
    const QByteArray user = m_options.user.toLocal8Bit();
    // No conversation is needed to open and close a transaction; nothing is asked.
    pam_conv conv{[](int, const pam_message **, pam_response **, void *) { return PAM_CONV_ERR; }, nullptr};
    pam_handle_t *handle = nullptr;
    // Shows only that a transaction can be opened for this service and user, not that a login
    // would succeed.
    const int rc = pam_start(service.constData(), user.constData(), &conv, &handle);
    if (handle) pam_end(handle, rc);
    return rc == PAM_SUCCESS ? AppAuthAvailability::credentialOnly : AppAuthAvailability::none;
}

QCoro::Task<AppAuthResult> PamAuthenticator::authenticate(QString reason, std::stop_token stop) {
    if (m_options.user.isEmpty()) co_return AppAuthResult::unavailable;
    auto run = std::make_shared<Run>();
    run->conversation = m_conversation;
    if (auto c = run->conversation.lock()) c->begin(reason);
    m_running = run;
    // If a stop was already requested, the callback runs right here, and the first prompt is then
    // cancelled as soon as it is made.
    std::stop_callback onStop(stop, [run] { run->stop(); });
    const QByteArray service = m_options.service.toUtf8();
    const QByteArray user = m_options.user.toLocal8Bit();
    // The work holds its own copies of the names and a share of run, which keeps the raw pointer
    // given to pam_conv valid until pam_end.
    auto working = async::onPool<Outcome>(m_thread, [run, service, user]() {
        Outcome o;
        pam_conv conv{&converse, run.get()};
        pam_handle_t *handle = nullptr;
        int rc = pam_start(service.constData(), user.constData(), &conv, &handle);
        if (rc != PAM_SUCCESS || !handle) {
            if (handle) pam_end(handle, rc);
            return o;
        }
        o.started = true;
        rc = pam_authenticate(handle, 0);
        if (rc == PAM_SUCCESS) {
            const int account = pam_acct_mgmt(handle, 0);
            // An expired password that was typed correctly still proves the user, so PAM_SUCCESS
            // is kept. Other account refusals, such as PAM_ACCT_EXPIRED, replace it and end as
            // failed.
            if (account != PAM_NEW_AUTHTOK_REQD) rc = account;
        }
        pam_end(handle, rc);
        o.code = rc;
        o.cancelled = run->cancelled;
        o.spoke = run->spoke;
        return o;
    });
    const Outcome outcome = co_await std::move(working);
    if (auto c = run->conversation.lock()) c->end();
    co_return resultOf(outcome);
}

}  // namespace pellix::platform
