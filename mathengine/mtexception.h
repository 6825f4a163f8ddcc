#pragma once

#include <QString>

#include <exception>
#include <cstddef>
#include <functional>

namespace pellix::mathengine {

// Wrong use of an engine object. The name says what kind ("Error", "InternalInconsistency",
// "Range", ...), the reason is the message; source names the engine file that raised it.
class MTException : public std::exception {
public:
    MTException(QString name, QString reason, QString source = {});
    const QString &name() const { return m_name; }
    const QString &reason() const { return m_reason; }
    const QString &source() const { return m_source; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_name;
    QString m_reason;
    QString m_source;
    QByteArray m_what;
};

inline constexpr auto MTInternalInconsistency = "InternalInconsistency";

[[noreturn]] void MTRaise(const QString &name, const QString &reason, const QString &source = {});
// A broken precondition or invariant of the engine.
[[noreturn]] void MTRaiseInconsistency(const QString &reason, const char *source);
// "Invalid parameter not satisfying: <condition>" unless ok.
void MTRequire(bool ok, const char *condition, const char *source);

// The guard every caller runs the engine under: an exception leaving the block becomes false
// with its reason in *error, never a crash.
struct MTGuardError {
    QString domain;  // "PellixSafety.ObjCException"
    int code = 0;    // 1
    QString localizedDescription;  // the reason, or the name when there is none
    QString name;
};

class PXObjCExceptionCatcher {
public:
    static bool runGuarded(const std::function<void()> &block, QString *error);
    static bool runGuarded(const std::function<void()> &block, MTGuardError *error);
    static bool runGuarded(const std::function<void()> &block, std::nullptr_t) {
        return runGuarded(block, static_cast<MTGuardError *>(nullptr));
    }
};

}  // namespace pellix::mathengine
