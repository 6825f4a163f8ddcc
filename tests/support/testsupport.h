#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace pellix::test {

// Called by the shared mains once the application object exists: gives every test a data
// root of its own (see DataRoot), and fails when the run asks for a decimal-comma locale
// (PELLIX_EXPECT_DECIMAL_COMMA) that the C library did not take.
bool setUpTestProcess();

// The C library's locale switched to a decimal-comma one (as QCoreApplication would do from
// LANG=de_DE.UTF-8) for a scope; the bootstrap generates it. ok() says whether it took.
class DecimalCommaLocale {
public:
    static constexpr const char *name = "de_DE.UTF-8";
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale &) = delete;
    DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

// Whether the C library formats numbers with a decimal comma right now.
bool decimalPointIsComma();

// Runs the event loop until pred holds or the time runs out; answers pred's last value. The
// default only catches a hang: a wait that must end early says its own limit.
bool runUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the event loop for about d.
void spinFor(std::chrono::milliseconds d);

// What is left of the time a test is given, counted from its start: ctest's 600 s a test (the ci
// preset), less a minute for the failure to print and the tear-down to run. The bound of a wait
// for something that does come however long a loaded machine takes (a sync cycle, a peer's
// answer), so that only a hang fails it.
std::chrono::milliseconds untilTestTimeout();

namespace detail {
template <class T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T> &value, std::exception_ptr &error, bool &done) {
    try {
        auto result = co_await std::move(task);
        value.emplace(std::move(result));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
inline QCoro::Task<void> settleVoid(QCoro::Task<void> task, std::exception_ptr &error, bool &done) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
// A test whose task never ends would leave a frame pointing at dead locals: stop loudly.
void waitOrAbort(const bool &done, std::chrono::milliseconds limit);
}  // namespace detail

// Runs the event loop until task has finished and gives its value or rethrows its error.
// (QCoro::waitFor would hang on an error.)
template <class T>
T await(QCoro::Task<T> &&task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        detail::settleVoid(std::move(task), error, done);
        detail::waitOrAbort(done, limit);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        detail::settle(std::move(task), value, error, done);
        detail::waitOrAbort(done, limit);
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
}

}  // namespace pellix::test
