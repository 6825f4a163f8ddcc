#pragma once

#include "computeruse/macaccessibility.h"
#include "llm/llmtypes.h"
#include "toolapproval/computerusestate.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::computeruse {

// The four computer-use tools a model may be offered: their definitions, the line the user
// reviews, and the executor that asks the policy before each action and answers JSON text.
// Main thread only.
class ComputerUseTools {
public:
    static inline const QString observe = QStringLiteral("mac_observe_screen");
    static inline const QString act = QStringLiteral("mac_act");
    static inline const QString openApp = QStringLiteral("mac_open_app");
    static inline const QString runShortcut = QStringLiteral("mac_run_shortcut");

    struct Config {
        std::function<bool()> isTrusted = &MacAccessibility::isTrusted;
        QStringList applicationFolders;  // where desktop entries are looked for
        QString shortcutsFolder;
        // The on-device description of a base64 JPEG (the image tool's); throws on failure.
        std::function<QCoro::Task<QString>(QString base64)> describeImage;
    };

    ComputerUseTools(std::shared_ptr<toolapproval::ComputerUsePolicy> policy, std::shared_ptr<MacAccessibility> accessibility,
                     Config config);

    // On in the settings and the accessibility bus reachable.
    bool isAvailable() const;
    static std::vector<llm::LLMTool> definitions();
    // The review line, naming a "mac_act" element by its role and label in the latest snapshot.
    QString describe(const QString &name, const QString &arguments) const;
    // The app a "mac_act" call acts in: the latest snapshot's.
    std::optional<QString> targetBundleId(const QString &name, const QString &arguments) const;
    // Never fails: a failure is {"error": sentence}.
    QCoro::Task<QString> execute(QString name, QString arguments, std::stop_token stop = {});

private:
    QCoro::Task<QString> runAct(text::Json args, std::stop_token stop);

    std::shared_ptr<toolapproval::ComputerUsePolicy> m_policy;
    std::shared_ptr<MacAccessibility> m_accessibility;
    Config m_config;
};

}  // namespace pellix::computeruse
