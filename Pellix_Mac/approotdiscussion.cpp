#include "Pellix_Mac/approot.h"

#include "discussion/defaultcontentseeding.h"
#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerids.h"
#include "store/modelcontext.h"

namespace pellix::app {

void AppRoot::installDiscussion() {
    // The built-in agents (on the default provider's standard model) and personas, once per
    // user; a store that already has agents of its own gets none.
    discussion::DefaultsSeedFlagStore flags(m_defaults);
    const QString provider = providers::ProviderIds::defaultProvider;
    (void)discussion::DefaultContentSeeding::seedAgents(*m_context, provider, providers::ModelDefaults::standard(provider),
                                                        flags);
    (void)discussion::DefaultContentSeeding::seedPersonas(*m_context, flags);
}

}  // namespace pellix::app
