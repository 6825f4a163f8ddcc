#include "network/curltransport.h"
#include "platform/defaults.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"
#include "text/json.h"
#include "tools/builtintools.h"
#include "tools/builtinweathertool.h"
#include "tools/toolregistry.h"
#include "mcp/websearchmcp.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::tools;
using pellix::test::await;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using pellix::text::Json;

namespace {

Json forecastBody(int days, int highs) {
    Json daily = {{"time", Json::array()}, {"temperature_2m_max", Json::array()}, {"temperature_2m_min", Json::array()},
                  {"precipitation_sum", Json::array()}, {"weather_code", Json::array()}};
    for (int i = 0; i < days; ++i) {
        daily["time"].push_back("2026-07-1" + std::to_string(i));
        if (i < highs) daily["temperature_2m_max"].push_back(20 + i);
        daily["temperature_2m_min"].push_back(10);
        daily["precipitation_sum"].push_back(0.5);
        daily["weather_code"].push_back(61);
    }
    return {{"current", {{"temperature_2m", 18.5}, {"apparent_temperature", 17}, {"relative_humidity_2m", 60},
                         {"wind_speed_10m", 12.5}, {"weather_code", 96}}},
            {"daily", daily}};
}

class WeatherTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults->setValue(BuiltInWeatherTool::forecastHostKey, server.url(""));
        defaults->setValue(BuiltInWeatherTool::geocoderHostKey, server.url(""));
        BuiltInTools::install(registry, {BuiltInFileTools(dir.filePath("AIFiles")), nullptr,
                                         std::make_shared<BuiltInWeatherTool>(transport, defaults)});
    }
    QString call(const char *arguments) { return await(registry.executeToolCall("mcp_weather", arguments, {})).result; }

    ScriptedServer server;
    std::shared_ptr<pellix::platform::InMemoryDefaults> defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    std::shared_ptr<pellix::network::CurlTransport> transport = std::make_shared<pellix::network::CurlTransport>();
    QTemporaryDir dir;
    ToolRegistry registry{nullptr};
};

}  // namespace

TEST_F(WeatherTest, AgainstTheLoopbackService) {
    server.enqueue(Reply::text(200, R"({"results":[{"name":"Oslo","latitude":59.91,"longitude":10.75,"country_code":"NO"}]})"));
    server.enqueue(Reply::text(200, QByteArray::fromStdString(forecastBody(7, 2).dump())));
    const QString text = call(R"({"city": "oslo"})");
    const Json result = Json::parse(text.toStdString());
    EXPECT_EQ(result["city"], "Oslo");
    EXPECT_EQ(result["country"], "NO");
    EXPECT_EQ(result["current"], Json({{"condition", "Thunderstorm with hail"}, {"feels_like_c", 17}, {"humidity_percent", 60},
                                       {"temperature_c", 18.5}, {"wind_speed_kmh", 12.5}}));
    ASSERT_EQ(result["forecast"].size(), 5u);
    EXPECT_EQ(result["forecast"][1]["high"], 21);
    EXPECT_EQ(result["forecast"][2]["high"], 0);  // shorter array: 0
    EXPECT_EQ(result["forecast"][0]["condition"], "Rain");
    EXPECT_TRUE(text.startsWith("{\"city\":\"Oslo\",\"country\":\"NO\",\"current\":{\"condition\"")) << text.toStdString();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].target.startsWith("/v1/search?name=oslo"));
    EXPECT_EQ(requests[1].target, "/v1/forecast?latitude=59.91&longitude=10.75&current=temperature_2m,relative_humidity_2m,"
                                  "apparent_temperature,weather_code,wind_speed_10m&daily=weather_code,temperature_2m_max,"
                                  "temperature_2m_min,precipitation_sum&timezone=auto&forecast_days=5");
}

TEST_F(WeatherTest, FailuresTable) {
    // Unknown place, a place without coordinates, an error object, an HTML page, a missing city.
    server.enqueue(Reply::text(200, R"({"generationtime_ms":0.1})"));
    EXPECT_EQ(call(R"({"city": "Nowhere"})"), "{\"error\": \"Weather lookup failed\"}");
    server.enqueue(Reply::text(200, R"({"results":[{"name":"X"}]})"));
    EXPECT_EQ(call(R"({"city": "Atlantis"})"), "{\"error\":\"Could not find location for 'Atlantis'\"}");
    server.enqueue(Reply::text(200, R"({"results":[{"latitude":1,"longitude":2}]})"));
    server.enqueue(Reply::text(400, R"({"error":true,"reason":"bad"})"));
    EXPECT_EQ(call(R"({"city": "Somewhere"})"), "{\"error\": \"Failed to parse weather data\"}");
    server.enqueue(Reply::text(200, R"({"results":[{"latitude":1,"longitude":2}]})"));
    server.enqueue(Reply::text(502, "<html>bad gateway</html>"));
    EXPECT_EQ(call(R"({"city": "Somewhere"})"), "{\"error\": \"Weather lookup failed\"}");
    EXPECT_EQ(call("{}"), "{\"error\": \"Missing city\"}");

    server.enqueue(Reply::text(200, R"({"results":[{"latitude":1,"longitude":2}]})"));
    server.enqueue(Reply::text(200, QByteArray::fromStdString(forecastBody(3, 3).dump())));
    const Json three = Json::parse(call(R"({"city": "plain"})").toStdString());
    EXPECT_EQ(three["city"], "plain");
    EXPECT_EQ(three["country"], "");
    EXPECT_EQ(three["forecast"].size(), 3u);
    EXPECT_EQ(BuiltInWeatherTool::weatherCondition(4), "Unknown");
}

TEST(WebToolsRouting, FetchSearchAndRefusals) {
    ScriptedServer server;
    auto transport = std::make_shared<pellix::network::CurlTransport>();
    pellix::mcp::WebSearchMCP::Options options;
    options.transport = transport;
    options.searchEngine = QUrl(server.url(""));
    auto web = std::make_shared<pellix::mcp::WebSearchMCP>(options);  // public addresses only
    QTemporaryDir dir;
    ToolRegistry registry(nullptr);
    BuiltInTools::install(registry, {BuiltInFileTools(dir.filePath("AIFiles")), nullptr, nullptr, web});
    auto call = [&](const char *name, const char *arguments) {
        return await(registry.executeToolCall(name, arguments, {})).result;
    };
    EXPECT_EQ(call("mcp_fetch_url", "{}"), "{\"error\": \"Missing url\"}");
    EXPECT_EQ(call("mcp_web_search", "{}"), "{\"error\": \"Missing query\"}");
    // The loopback server is no public address: a page there is refused before a byte is sent.
    EXPECT_TRUE(call("mcp_fetch_url", QStringLiteral("{\"url\": \"%1\"}").arg(server.url("/page")).toUtf8().constData())
                    .startsWith("{\"error\":\"Tool execution failed: "));
    EXPECT_TRUE(server.requests().empty());
    // The configured engine is on loopback, which the peer check refuses like any private address.
    EXPECT_TRUE(call("mcp_web_search", "{\"query\": \"x\"}").startsWith("{\"error\":\"Tool execution failed: "));
    EXPECT_TRUE(server.requests().empty());

    // Offered only for a web-search server, never in the built-in list.
    for (const auto &t : await(registry.getAvailableTools(nullptr, std::nullopt, true, {})))
        EXPECT_FALSE(t.function.name == "mcp_web_search" || t.function.name == "mcp_fetch_url");
}
