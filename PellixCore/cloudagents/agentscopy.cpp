#include "cloudagents/agentscopy.h"

#include <QCoreApplication>

namespace pellix::cloudagents::AgentsCopy {

QString failure(AgentsFailure failure) {
    switch (failure) {
    case AgentsFailure::offline:
        return QCoreApplication::translate("AgentsCopy", "Could not refresh. Showing what is stored on this device.");
    case AgentsFailure::service:
    case AgentsFailure::moduleOff:
        return QCoreApplication::translate("AgentsCopy", "Pellix could not be reached right now. Try again in a few minutes.");
    case AgentsFailure::signIn: return QCoreApplication::translate("AgentsCopy", "Sign in again to continue.");
    case AgentsFailure::rateLimited: return QCoreApplication::translate("AgentsCopy", "Too many requests. Try again in a minute.");
    case AgentsFailure::resultsUnavailable:
        return QCoreApplication::translate(
            "AgentsCopy", "Results can't be fetched right now. They are kept for you and will appear when the service is available.");
    case AgentsFailure::other: break;
    }
    return QCoreApplication::translate("AgentsCopy", "Something went wrong. Try again.");
}

QString deviceResetDone() { return QCoreApplication::translate("AgentsCopy", "The key was reset."); }

QString deviceResetFailed() {
    return QCoreApplication::translate("AgentsCopy", "The new key could not be registered yet. It will be tried again.");
}

QString jobChangeFailed() { return QCoreApplication::translate("AgentsCopy", "The job could not be changed. Try again."); }

}  // namespace pellix::cloudagents::AgentsCopy
