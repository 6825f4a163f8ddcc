/*
 * Plays a remote MCP server for tests, with no network behind it. One object is both the
 * connection and the protocol client that the connection hands out, and each request goes to the
 * answer function given at construction. Tests set delays or a refusal through the public fields
 * and read there what was called.
 */
#pragma once

#include "mcpconnectors/mcpchatextrasmodel.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <QCoro/QCoroTimer>

#include <functional>
#include <stdexcept>

namespace pellix::test {

using text::Json;

// A server whose answers a function makes; connecting may fail or take a while.
class ScriptedConnection final : public mcpconnectors::MCPChatExtrasModel::Connection, public mcp::MCPClientProtocol {
public:
    using Answer = std::function<Json(const QString &method, const Json &params)>;
    ScriptedConnection(Json capabilities, Answer answer) : m_capabilities(std::move(capabilities)), m_answer(std::move(answer)) {}

    bool isReady() const override { return ready; }
    // The attempt is counted first, so a refused connect counts too. refuse is read after the
    // delay and can still be changed during the wait.
    QCoro::Task<void> connect() override {
        ++connects;
        if (connectDelay.count()) co_await QCoro::sleepFor(connectDelay);
        if (refuse) throw std::runtime_error("refused");
        ready = true;
    }
    Json capabilities() const override { return m_capabilities; }
    mcp::MCPClientProtocol &protocol() override { return *this; }

    QString serverId() const override { return "scripted"; }
    QCoro::Task<void> start(std::stop_token) override { co_return; }
    void stop() override {}
    // The method is noted before the delay, which makes a pending request visible. Absent params
    // reach the function as null, and a null answer is thrown as an error.
    QCoro::Task<JSONObject> sendRequest(QString method, std::optional<JSONObject> params, std::stop_token) override {
        methods << method;
        if (requestDelay.count()) co_await QCoro::sleepFor(requestDelay);
        const Json answer = m_answer(method, params ? params->value : Json());
        if (answer.is_null()) throw std::runtime_error("no such method");
        co_return JSONObject{Json{{"result", answer}}};
    }
    QCoro::Task<void> sendNotification(QString, std::optional<JSONObject>, std::stop_token) override { co_return; }

    bool ready = false;
    bool refuse = false;
    std::chrono::milliseconds connectDelay{0};
    std::chrono::milliseconds requestDelay{0};
    int connects = 0;
    QStringList methods;

private:
    Json m_capabilities;
    Answer m_answer;
};

// For "a" and "b" the result is {"prompts": [{"name": "a"}, {"name": "b"}]}. No names give an
// empty array, which is still an answer and not null.
inline Json promptList(std::initializer_list<const char *> names) {
    Json list = Json::array();
    for (const char *n : names) list.push_back({{"name", n}});
    return Json{{"prompts", list}};
}

}  // namespace pellix::test
