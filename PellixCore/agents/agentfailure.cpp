/*
 * Rethrows a stored exception and picks one display sentence by its type, falling back to what()
 * and then to a fixed text.
 */
#include "agents/agentfailure.h"

#include "agents/unattendedrun.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "memory/memoryextractionservice.h"

namespace pellix::agents {

QString failureDescription(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const budget::AIConsentManager::ConsentRequiredError &e) {
        return e.errorDescription();
    } catch (const budget::BudgetGate::BudgetExceededError &e) {
        return e.errorDescription();
    } catch (const AgentDeadlineError &e) {
        return e.localizedDescription();
    } catch (const memory::MemoryCompletionMissing &e) {
        // Handlers are tried in order, so the std::exception one must stay below the specific
        // types.
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("The model request failed.");
    }
}

}  // namespace pellix::agents
