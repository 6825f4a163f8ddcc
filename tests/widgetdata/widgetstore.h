/*
 * Builds the store files that the widget tests read back. A WidgetStore makes a temporary folder,
 * opens a container on default.store inside it and keeps one context, into which the helper
 * methods insert entries, agents and threads. Nothing reaches the file until save() is called, so
 * a test fills, saves and then opens the path again through another container. FolderFileManager
 * lets a test point the shared folder at that directory, and at() gives the dates on both sides of
 * a comparison.
 */
#pragma once

// A store file of the test's own in a private folder, written through a container of its own,
// as the application saves it.
#include "store/appgroupstoremigration.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/standingagent.h"

#include <QDir>
#include <QUuid>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace pellix::test {

// Small offsets from one fixed base keep the dates repeatable and ordered: at(10) is 1'700'000'010
// seconds after the epoch and earlier than at(20).
inline store::Date at(qint64 seconds) { return store::Date(std::chrono::seconds(1'700'000'000 + seconds)); }

// The shared folder is the test's own directory (or none at all).
class FolderFileManager final : public store::LocalStoreFileManager {
public:
    explicit FolderFileManager(std::optional<QString> folder) : m_folder(std::move(folder)) {}
    std::optional<QString> sharedContainerFolder() override { return m_folder; }

private:
    std::optional<QString> m_folder;
};

struct WidgetStore {
    // Declared first and so destroyed last: the folder is removed only after the context and the
    // container have let go of the file in it.
    QTemporaryDir dir{QDir(QDir::tempPath()).filePath(QStringLiteral("pellix-widgetdata-XXXXXX"))};
    QString path() const { return QDir(dir.path()).filePath(QStringLiteral("default.store")); }
    std::shared_ptr<store::ModelContainer> writer;
    std::unique_ptr<store::ModelContext> context;

    WidgetStore() {
        auto opened = store::ModelContainer::open(path());
        EXPECT_TRUE(opened.has_value());
        writer = *opened;
        context = std::move(*writer->makeContext());
    }
    void save() { ASSERT_TRUE(context->save().has_value()); }

    // The default category is the one the digest looks for, so a test passes another only to have
    // its entry ignored.
    std::shared_ptr<store::MemoryEntry> digest(const QString &content, std::optional<QString> summary, qint64 when,
                                               const QString &category = QStringLiteral("summary")) {
        auto e = store::MemoryEntry::make();
        e->setContent(content);
        e->setSummary(summary);
        e->setCategory(category);
        e->setCreatedAt(at(when));
        context->insert(e);
        return e;
    }
    std::shared_ptr<store::StandingAgent> agent(const QString &name, std::optional<qint64> lastRun,
                                                std::optional<QString> target = std::nullopt) {
        auto a = store::StandingAgent::make();
        a->setName(name);
        // Without a value the setter is not called, and the agent counts as never run.
        if (lastRun) a->setLastRunAt(at(*lastRun));
        a->setTargetThreadId(target);
        context->insert(a);
        return a;
    }
    std::shared_ptr<store::ChatThread> thread(const QString &id) {
        auto t = store::ChatThread::make(id, QStringLiteral("Runs"), at(0), store::ThreadMode::singleChat, std::nullopt);
        context->insert(t);
        return t;
    }
    static std::shared_ptr<store::ChatMessage> message(store::MessageRole role, const QString &content, qint64 when) {
        return store::ChatMessage::make(QUuid::createUuid().toString(QUuid::WithoutBraces), role, content, at(when),
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
};

}  // namespace pellix::test
