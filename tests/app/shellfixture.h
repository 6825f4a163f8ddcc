/*
 * Opens a store in a temporary folder and builds a main window view model over it, with the
 * services it needs held by the fixture. SetUp goes from container to context to watch, then makes
 * a window without a work runtime; a test that needs other settings calls makeWindow() again. The
 * add helpers write through the window's own context, while deleteElsewhere() writes through
 * another one on the same container.
 */
#pragma once

#include "platform/clock.h"
#include "platform/defaults.h"
#include "Pellix_Mac/shell/agentsdrafthandoff.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "text/textutil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace pellix::shelltest {
using namespace pellix::shell;

// The fixture keeps a shared pointer to this, so a test can flip visible while the window is in
// use.
struct SwitchableWorkVisibility final : WorkVisibility {
    bool visible = false;
    bool isVisible() const override { return visible; }
};

// A fresh store and one main window over it, with in-memory settings and a fixed clock.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        watch = std::make_unique<StoreWatch>(*context);
        handoff = std::make_unique<AgentsDraftHandoff>(center);
        makeWindow(false);
    }

    // Replaces the window but keeps the store, settings, clock and recorded deletions, so a second
    // call shows what a new window makes of state left by the first.
    void makeWindow(bool hasWorkRuntime, decltype(MainWindowServices::makeChatScreen) makeChatScreen = {}) {
        // The old window goes before its successor is built, so two never share the watch and the
        // handoff.
        window.reset();
        MainWindowServices s;
        s.storeWatch = watch.get();
        s.center = &center;
        s.defaults = defaults;
        s.clock = clock;
        s.draftHandoff = handoff.get();
        s.workVisibility = work;
        s.hasWorkRuntime = hasWorkRuntime;
        // Only records the name; no file is removed.
        s.deleteGeneratedImageFile = [this](const QString &name) { deletedFiles.append(name); };
        s.ownedWork = &ownedWork;
        s.makeChatScreen = std::move(makeChatScreen);
        window = std::make_unique<MainWindowViewModel>(std::move(s));
    }

    // Seconds are scaled to the store's microseconds: the default 1,700,000,000 becomes
    // 1,700,000,000,000,000. Threads added with the default share one creation time, so pass
    // distinct values where order matters.
    std::shared_ptr<store::ChatThread> addThread(const QString &title, store::ThreadMode mode = store::ThreadMode::singleChat,
                                                 qint64 createdAtSeconds = 1'700'000'000) {
        auto t = store::ChatThread::make(text::makeUUIDString(), title,
                                                     store::fromMicroseconds(createdAtSeconds * 1'000'000), mode,
                                                     std::nullopt);
        context->insert(t);
        EXPECT_TRUE(context->save().has_value());
        return t;
    }

    std::shared_ptr<store::AgentProfile> addAgent(const QString &name) {
        auto a = store::AgentProfile::make();
        a->setId(text::makeUUIDString());
        a->setName(name);
        context->insert(a);
        EXPECT_TRUE(context->save().has_value());
        return a;
    }

    // Deleted through a second context, as other code would: the window's context merges it.
    void deleteElsewhere(const store::EntityDescription &entity, const QString &id) {
        // The row is fetched and removed in this same second context, and the fixture's context
        // isn't touched directly.
        auto other = container->makeContext();
        ASSERT_TRUE(other.has_value());
        store::FetchSpec spec;
        spec.predicate = store::Predicate::equal(QStringLiteral("id"), id);
        auto rows = (*other)->fetch(entity, spec);
        ASSERT_TRUE(rows.has_value());
        // An id that matches nothing fails here, before front() would read an empty result.
        ASSERT_FALSE(rows->empty());
        (*other)->remove(rows->front());
        ASSERT_TRUE((*other)->save().has_value());
    }

    // Members are destroyed in reverse order, so the folder is deleted only after the context and
    // container over it are gone.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::unique_ptr<StoreWatch> watch;
    AppNotificationCenter center;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<SwitchableWorkVisibility> work = std::make_shared<SwitchableWorkVisibility>();
    std::unique_ptr<AgentsDraftHandoff> handoff;
    store::OwnedWork ownedWork;
    // Declared after the watch, center, handoff and owned work it is given as raw pointers, so it
    // is destroyed before them.
    std::unique_ptr<MainWindowViewModel> window;
    QStringList deletedFiles;
};

}  // namespace pellix::shelltest
