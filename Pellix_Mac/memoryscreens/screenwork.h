#pragma once

#include "Pellix_Mac/memoryscreens/addmemoryviewmodel.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pellix::memoryscreens {

// A search's hits: memory id and similarity, in rank order.
using MemoryHits = std::vector<std::pair<QString, float>>;

// Searches all memories for `text`; the search finishes even when the screen is gone, and
// `done` hears the hits (none on failure) only while `owner` lives.
void startMemorySearch(QObject *owner, std::shared_ptr<memory::VectorMemoryService> memory, QString text, int topK,
                       std::function<void(std::optional<MemoryHits>)> done);

// The add-memory sheet a screen shows: made on open, gone once dismissed (a save still running
// finishes without it).
class AddMemorySlot {
public:
    AddMemoryViewModel *get() const { return m_sheet.get(); }
    // False when one shows already or none can be made; `closed` runs once a dismissed sheet is gone.
    bool open(const std::function<std::unique_ptr<AddMemoryViewModel>()> &make, QObject *owner,
              std::function<void()> closed);
    bool close();

private:
    std::unique_ptr<AddMemoryViewModel> m_sheet;
};

}  // namespace pellix::memoryscreens
