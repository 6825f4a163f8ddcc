#pragma once

#include "sync/syncapi.h"

#include <QCoro/QCoroTask>

#include <stdexcept>
#include <vector>

namespace pellix::test {

// A changes feed served from memory as given, read only: each cursor is the number of the page it
// leads to, and the server's part (transport, key bundle, writes) is left out.
struct MemorySyncFeed final : sync::SyncAPI {
    std::vector<sync::SyncChangesPage> pages;

    // The records in pages of `limit`, each pointing at the next.
    static std::vector<sync::SyncChangesPage> paged(const std::vector<sync::SyncRemoteRecord> &records, size_t limit) {
        std::vector<sync::SyncChangesPage> out;
        for (size_t from = 0; from < records.size(); from += limit) {
            sync::SyncChangesPage page;
            for (size_t i = from; i < records.size() && i < from + limit; ++i) page.records.push_back(records[i]);
            page.nextCursor = QString::number(out.size() + 1);
            page.hasMore = from + limit < records.size();
            out.push_back(std::move(page));
        }
        return out;
    }

    QCoro::Task<sync::SyncChangesPage> changes(std::optional<QString> cursor, int, bool, std::stop_token) override {
        const size_t at = cursor ? size_t(cursor->toLongLong()) : 0;
        co_return at < pages.size() ? pages[at] : sync::SyncChangesPage{};
    }
    QCoro::Task<std::optional<sync::SyncRemoteRecord>> getRecord(QString, std::stop_token) override { co_return std::nullopt; }
    QCoro::Task<sync::SyncPutResult> putRecord(QString, sync::SyncRecordWrite, std::optional<QString>, bool, std::stop_token) override {
        throw std::logic_error("read only");
    }
    QCoro::Task<sync::SyncRemoteRecord> deleteRecord(QString, QString, std::optional<QString>, std::optional<QString>,
                                                     std::stop_token) override {
        throw std::logic_error("read only");
    }
    QCoro::Task<std::optional<sync::SyncKeyBundleRecord>> getKeyBundle(std::stop_token) override { co_return std::nullopt; }
    QCoro::Task<sync::SyncKeyBundleRecord> putKeyBundle(QString, QString, std::optional<QString>, std::stop_token) override {
        throw std::logic_error("read only");
    }
    QCoro::Task<void> deleteAllSynced(bool, std::stop_token) override { co_return; }
    QCoro::Task<account::PlusAccount> account(std::stop_token) override { throw std::logic_error("not here"); }
};

}  // namespace pellix::test
