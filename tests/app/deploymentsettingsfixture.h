#pragma once

#include "Pellix_Mac/approot.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "settingswindow.h"
#include "support/testsupport.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace pellix::test {

// The root over an account deployment (none, or the reference server's), its window loaded and
// the settings window's panes open.
class DeploymentSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    void launch(account::PlusDeployment deployment) {
        auto environment = privateEnvironment();
        environment.plusDeployment = std::move(deployment);
        root = makeRoot(std::move(environment));
        loadAppWindow(engine, *root);
        panes = openSettingsPanes(engine);
        ASSERT_TRUE(panes);
    }

    AccountServerPeer peer;
    std::unique_ptr<app::AppRoot> root;
    QQmlApplicationEngine engine;
    QQuickItem *panes = nullptr;
};

}  // namespace pellix::test
