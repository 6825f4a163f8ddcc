#include "chat/toolapproval.h"

namespace pellix::chat::ComputerUseTools {

const QSet<QString> &names() {
    static const QSet<QString> set{QStringLiteral("mac_observe_screen"), QStringLiteral("mac_act"),
                                   QStringLiteral("mac_open_app"), QStringLiteral("mac_run_shortcut")};
    return set;
}

}  // namespace pellix::chat::ComputerUseTools
