#pragma once

#include "store/storeerrors.h"

#include <expected>
#include <vector>

#include <QtGlobal>

namespace pellix::store {

class ModelContext;
struct RelationshipDescription;

// The children of many saved parents read in one query, with the chosen heavy fields read
// beside the light ones: a long read over pages of parents (an export) makes one query per
// page instead of one per parent and one per heavy value. While the handle lives, each
// parent's first look at its list takes the rows read here instead of asking the file; a
// parent whose list is already loaded keeps it. For reads on the context's thread that change
// nothing meanwhile (inside a read snapshot, the rows are the file's at the snapshot).
class PrefetchedChildren {
public:
    static std::expected<PrefetchedChildren, StoreError> read(ModelContext &context, const RelationshipDescription &rel,
                                                              const std::vector<qint64> &parentPks,
                                                              const std::vector<int> &heavyFields);
    PrefetchedChildren(PrefetchedChildren &&other) noexcept : m_context(other.m_context) { other.m_context = nullptr; }
    PrefetchedChildren &operator=(PrefetchedChildren &&) = delete;
    ~PrefetchedChildren();

private:
    explicit PrefetchedChildren(ModelContext *context) : m_context(context) {}
    ModelContext *m_context;
};

}  // namespace pellix::store
