/*
 * Runs a script on its own detached thread and returns its reply through a coroutine, with a
 * watchdog for scripts that do not end. The script thread and the watchdog race for one gate, and
 * whichever claims it sends the reply. If the watchdog wins, the thread counts as stuck and
 * execute() refuses new scripts until that thread finishes and takes itself off the count. Shared
 * pointers keep the sandbox, gate and CPU record alive for as long as either side needs them.
 */
#include "PellixJS/jscooperativesandbox.h"

#include "PellixJS/jsdelayedqueue.h"
#include "PellixJS/jsprocessinfo.h"
#include "PellixJS/jsscriptsession.h"
#include "PellixJS/jsutf.h"

#include "async/asyncchannel.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace pellix::js {

namespace {
// 4 MiB, set explicitly so that script recursion does not depend on the platform's default thread
// stack.
constexpr std::size_t kScriptStackBytes = 4'194'304;
// Linux keeps 15 characters of a thread name.
constexpr const char *kScriptThreadName = "PellixJSSandbox";
constexpr int kUtilityNice = 10;
}  // namespace

// Makes sure that one reply is sent per run. Claiming and delivering are separate steps so that
// the watchdog can record the stuck thread in between.
struct JSCooperativeSandbox::Gate {
    explicit Gate(async::AsyncSender<QString> sender) : sender(std::move(sender)) {}

    std::mutex lock;
    bool done = false;
    async::AsyncSender<QString> sender;

    // True for the side that got here first, which then delivers.
    bool claim() {
        std::lock_guard g(lock);
        if (done) return false;
        done = true;
        return true;
    }
    // Merely a quick look: the answer can be outdated at once, so the right to deliver comes from
    // claim() alone.
    bool isDone() {
        std::lock_guard g(lock);
        return done;
    }
    void deliver(const std::string &text) {
        sender.send(QString::fromStdString(text));
        sender.finish();
    }
};

// The handle is present only while the script thread runs. Reading the CPU time under the lock
// keeps the thread from ending in mid-read, since it must take the same lock to clear the handle
// first.
struct JSCooperativeSandbox::ThreadCPU {
    std::mutex lock;
    std::optional<pthread_t> thread;

    std::optional<double> seconds() {
        std::lock_guard g(lock);
        return thread ? threadCpuSeconds(*thread) : std::nullopt;
    }
};

struct CooperativeRun {
    std::shared_ptr<JSCooperativeSandbox> sandbox;
    std::shared_ptr<JSCooperativeSandbox::Gate> gate;
    std::shared_ptr<JSCooperativeSandbox::ThreadCPU> cpu;
    std::u16string code;
    JSLimits limits;
    std::shared_ptr<const JSClock> clock;
    std::chrono::steady_clock::time_point start;

    static void *threadMain(void *arg) {
        std::unique_ptr<CooperativeRun> run(static_cast<CooperativeRun *>(arg));
        // On Linux a niceness set by thread id applies to that thread alone, so the rest of the
        // process keeps its priority. Failures of both calls are ignored and the script still
        // runs.
        pthread_setname_np(pthread_self(), kScriptThreadName);
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kUtilityNice);
        {
            std::lock_guard g(run->cpu->lock);
            run->cpu->thread = pthread_self();
        }
        std::string reply;
        {
            // The inner block destroys the session before the reply goes out, and while the CPU
            // handle is still set, so a slow teardown is watched too.
            JSScriptSession session(run->limits, true, *run->clock);
            reply = session.run(std::u16string_view(run->code)).json;
        }
        {
            std::lock_guard g(run->cpu->lock);
            run->cpu->thread.reset();
        }
        if (run->gate->claim()) {
            run->gate->deliver(reply);
        } else {
            // The watchdog has already answered, so the late reply is dropped and the thread is
            // taken off the stuck count.
            run->sandbox->scriptThreadEnded();
        }
        return nullptr;
    }

    // Runs on the delayed queue and puts itself back there until the run is done or given up. It
    // measures CPU time first, because a low-priority thread on a busy machine may have had little
    // time to run.
    static void watch(std::shared_ptr<CooperativeRun> run) {
        if (run->gate->isDone()) return;
        const double cpuSeconds = run->cpu->seconds().value_or(0.0);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - run->start).count();
        const JSLimits &l = run->limits;
        // With a time limit of 5 s and a grace of 1 s, it gives up at 5.5 s of CPU time or 60 s of
        // elapsed time and looks again every 0.5 s. The elapsed cap also ends the wait when the
        // CPU time cannot be read and counts as 0.
        const double cap = std::max(15.0, 10.0 * (l.timeLimit + l.graceSeconds));
        if (elapsed < cap && cpuSeconds < l.timeLimit + 0.5 * l.graceSeconds) {
            const double again = std::max(0.05, 0.5 * l.graceSeconds);
            jsDelayedQueue().after(again, [run] { watch(run); });
            return;
        }
        if (!run->gate->claim()) return;
        // Counted before the reply is sent, so a caller that reacts to the reply with another
        // script already finds the sandbox refusing.
        run->sandbox->gaveUpOnThread();
        run->gate->deliver(jsErrorReply(message(JSStopReason::stuck, l)));
    }
};

std::shared_ptr<JSCooperativeSandbox> JSCooperativeSandbox::make() {
    return std::shared_ptr<JSCooperativeSandbox>(new JSCooperativeSandbox);
}

// Whole megabytes, rounded down: 268435456 bytes reads as 256 MB.
std::string JSCooperativeSandbox::memoryRefusal(const JSLimits &limits) {
    return "The script was not run: inside the app its memory limit of " +
           std::to_string(limits.memoryGrowthLimit / 1'048'576) + " MB cannot be held.";
}

bool JSCooperativeSandbox::hasStuckScript() const {
    std::lock_guard g(m_lock);
    return m_stuckThreads > 0;
}

// Can run just before the matching gaveUpOnThread(), since the gate is claimed first. The count
// then goes to -1 and back to 0, which is why hasStuckScript() tests for more than 0.
void JSCooperativeSandbox::scriptThreadEnded() {
    std::lock_guard g(m_lock);
    --m_stuckThreads;
}

void JSCooperativeSandbox::gaveUpOnThread() {
    std::lock_guard g(m_lock);
    ++m_stuckThreads;
}

QCoro::Task<QString> JSCooperativeSandbox::execute(QString code, JSLimits limits,
                                                   std::shared_ptr<const JSClock> clock) {
    if (!holdsMemoryLimit(limits)) co_return QString::fromStdString(jsErrorReply(memoryRefusal(limits)));
    if (hasStuckScript()) co_return QString::fromStdString(jsErrorReply(message(JSStopReason::unavailable, limits)));

    auto [sender, replies] = async::AsyncChannel<QString>::make();
    auto gate = std::make_shared<Gate>(std::move(sender));
    auto cpu = std::make_shared<ThreadCPU>();
    const auto start = std::chrono::steady_clock::now();

    auto self = shared_from_this();
    // A raw pointer because pthread_create passes a void*; the new thread takes ownership. The
    // watchdog gets a record of its own below, without code or clock, since this one is deleted
    // when the thread ends.
    auto *run = new CooperativeRun{self, gate, cpu, code.toStdU16String(), limits, std::move(clock), start};
    auto watched = std::make_shared<CooperativeRun>(CooperativeRun{self, gate, cpu, {}, limits, nullptr, start});

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kScriptStackBytes);
    // Detached because nobody joins it: waiting for a stuck thread would block the caller as well.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &CooperativeRun::threadMain, run);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The thread never started, so ownership is still here. No watchdog has been queued yet
        // either.
        delete run;
        co_return QString::fromUtf8(kJSFallbackReply.data(), static_cast<qsizetype>(kJSFallbackReply.size()));
    }
    jsDelayedQueue().after(limits.timeLimit + limits.graceSeconds, [watched] { CooperativeRun::watch(watched); });
    auto next = replies.next();
    std::optional<QString> reply = co_await std::move(next);
    co_return reply.value_or(QString::fromUtf8(kJSFallbackReply.data(), static_cast<qsizetype>(kJSFallbackReply.size())));
}

}  // namespace pellix::js
