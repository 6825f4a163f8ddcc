#pragma once

#include <QString>

#include <functional>

namespace pellix::cloudagentviews {

// Hands a confirmed address from agent text to the desktop's https handler, and only one the
// link policy accepts at that moment. Answers whether a handler was started.
class AgentsURLOpener {
public:
    using Launch = std::function<bool(const QString &url)>;
    AgentsURLOpener();  // the desktop's https handler
    explicit AgentsURLOpener(Launch launch) : m_launch(std::move(launch)) {}
    bool open(const QString &url) const;

private:
    Launch m_launch;
};

}  // namespace pellix::cloudagentviews
