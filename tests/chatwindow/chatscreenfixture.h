#pragma once

// A chat over a real store and view model, with messages placed at chosen seconds and two
// configured MCP servers, for the chat screen's action and menu tests.
#include "chat/chatvmsupport.h"
#include "store/mcpserverconfig.h"
#include "text/textutil.h"

#include <utility>

namespace pellix::chatwindow::test {

class ChatScreenFixture : public chat::test::ChatVMFixture {
protected:
    // Not saved: the caller saves once it has set the message up.
    std::shared_ptr<store::ChatMessage> add(store::MessageRole role, const QString &content, qint64 second) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), role, content,
                                          store::fromMicroseconds((clock->nowMs() - (100 - second) * 1000) * 1000));
        thread->appendMessage(m);
        return m;
    }
    // "Files" (stdio) then "Web Search", saved.
    std::pair<std::shared_ptr<store::MCPServerConfig>, std::shared_ptr<store::MCPServerConfig>> addServers() {
        auto files = store::MCPServerConfig::make(QStringLiteral("Files"), QStringLiteral("stdio"),
                                                  QStringLiteral("npx"), QStringList{}, std::nullopt);
        auto search = store::MCPServerConfig::make(QStringLiteral("Web Search"), QStringLiteral("web_search"),
                                                   std::nullopt, QStringList{}, std::nullopt);
        context->insert(files);
        context->insert(search);
        EXPECT_TRUE(context->save().has_value());
        return {files, search};
    }
};

}  // namespace pellix::chatwindow::test
