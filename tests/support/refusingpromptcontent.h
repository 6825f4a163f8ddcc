/*
 * Fails the commit of any save whose written prompt content equals one chosen text and lets other
 * saves through. The hook watches only the content field, and each observer it makes gets its own
 * copy of that text to compare with.
 */
#pragma once

#include "store/savedprompt.h"
#include "store/writehook.h"

#include <memory>
#include <vector>

namespace pellix::test {

// While registered, a save that writes a prompt with this content is refused, as on a full disk.
struct RefusingPromptContent final : store::WriteHook {
    explicit RefusingPromptContent(QString refused) : refused(std::move(refused)) {}
    QString refused;
    std::vector<store::WriteWatch> w{{&store::SavedPrompt::description(), {store::SavedPrompt::fContent}}};
    const std::vector<store::WriteWatch> &watches() const override { return w; }
    std::unique_ptr<store::WriteObserver> makeObserver() override {
        struct Refuse final : store::WriteObserver {
            QString refused;
            std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &writes) override {
                // The emptiness test comes first because a row without after values has no index 0
                // to read; index 0 pairs with the single watched field.
                for (const auto &write : writes)
                    if (!write.after.empty() && write.after[0] == store::StoreValue(refused))
                        return std::unexpected(QStringLiteral("disk full"));
                return {};
            }
        };
        auto observer = std::make_unique<Refuse>();
        // The local struct has no access to the hook's members, so the text is handed over here.
        observer->refused = refused;
        return observer;
    }
};

}  // namespace pellix::test
