/*
 * Carries engine errors as C++ exceptions and turns them back into a plain false at the boundary.
 * The raising helpers end in an MTException with a name, a reason and a source, and runGuarded
 * runs a block, catches what leaves it and reduces it to a name and a reason for the caller.
 */
#include "mtexception.h"

#include <new>

namespace pellix::mathengine {

MTException::MTException(QString name, QString reason, QString source)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_source(std::move(source)) {
    // what() hands out a pointer into m_what, so the bytes are built once here and live as long as
    // the exception. The members are read because the parameters have already been moved from.
    m_what = (m_name + QStringLiteral(": ") + m_reason).toUtf8();
}

void MTRaise(const QString &name, const QString &reason, const QString &source) {
    throw MTException(name, reason, source);
}

void MTRaiseInconsistency(const QString &reason, const char *source) {
    throw MTException(QString::fromLatin1(MTInternalInconsistency), reason, QString::fromLatin1(source));
}

void MTRequire(bool ok, const char *condition, const char *source) {
    if (!ok)
        MTRaiseInconsistency(QStringLiteral("Invalid parameter not satisfying: %1").arg(QString::fromLatin1(condition)),
                             source);
}

bool PXObjCExceptionCatcher::runGuarded(const std::function<void()> &block, QString *error) {
    MTGuardError guardError;
    const bool ok = runGuarded(block, &guardError);
    if (!ok && error) *error = guardError.localizedDescription;
    return ok;
}

bool PXObjCExceptionCatcher::runGuarded(const std::function<void()> &block, MTGuardError *error) {
    QString name, reason;
    // The handlers go from specific to general: MTException and std::bad_alloc both derive from
    // std::exception, so behind that handler their own names would be lost.
    try {
        block();
        return true;
    } catch (const MTException &e) {
        name = e.name();
        reason = e.reason();
    } catch (const std::bad_alloc &) {
        name = QStringLiteral("OutOfMemory");
        reason = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        name = QStringLiteral("Exception");
        reason = QString::fromUtf8(e.what());
    } catch (...) {
        // The reason stays empty here, so the description below falls back to the name.
        name = QStringLiteral("Unknown");
    }
    if (error)
        *error = {QStringLiteral("PellixSafety.ObjCException"), 1, reason.isEmpty() ? name : reason, name};
    return false;
}

}  // namespace pellix::mathengine
