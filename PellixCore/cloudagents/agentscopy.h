#pragma once

#include "cloudagents/agentsoutcomes.h"

#include <QString>

namespace pellix::cloudagents {

// The user texts of the cloud agents that the runtime leaves in its banner.
namespace AgentsCopy {
QString failure(AgentsFailure failure);
QString deviceResetDone();
QString deviceResetFailed();
QString jobChangeFailed();
}  // namespace AgentsCopy

}  // namespace pellix::cloudagents
