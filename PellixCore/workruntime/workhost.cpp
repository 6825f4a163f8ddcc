#include "workruntime/workhost.h"

#include "workruntime/workruntime.h"

namespace pellix::workruntime {

void WorkHost::appBecameActive() {
    if (m_runtime) m_runtime->requestRecompute();
}

}  // namespace pellix::workruntime
