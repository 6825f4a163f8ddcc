#pragma once

#include <QPointer>

namespace pellix::mcpviews {

// Counts a running flow of a view model for as long as the guard lives; the model may go first.
template <class Owner>
struct RunningCount {
    QPointer<Owner> owner;
    int *count;
    RunningCount(Owner *o, int *c) : owner(o), count(c) { ++*count; }
    ~RunningCount() {
        if (owner) --*count;
    }
    RunningCount(const RunningCount &) = delete;
    RunningCount &operator=(const RunningCount &) = delete;
};

}  // namespace pellix::mcpviews
