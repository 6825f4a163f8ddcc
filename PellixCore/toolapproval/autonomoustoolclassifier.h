#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace pellix::toolapproval {

// Which calls need the user in a run: everything that writes, every server tool, every action
// on the computer unless the app in front is on the allowed list and not on the blocked one.
class AutonomousToolClassifier {
public:
    // The bundle id of the app in the latest accessibility snapshot, and whether it is allowed
    // for computer use; absent where no snapshot can be taken.
    using FrontmostAppAllowed = std::function<bool()>;

    static bool requiresApproval(const QString &name, const QString &arguments,
                                 const FrontmostAppAllowed &frontmostAllowed = {});
};

}  // namespace pellix::toolapproval
