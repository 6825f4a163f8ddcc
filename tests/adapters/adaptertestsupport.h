#pragma once

#include "adapters/adapterenvironment.h"
#include "llm/llmclient.h"
#include "network/curltransport.h"
#include "support/testsupport.h"

#include <QFile>

#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <exception>
#include <vector>


namespace pellix::test {

struct Collected {
    std::vector<llm::LLMEvent> events;
    std::exception_ptr error;
};

inline QCoro::Task<Collected> collect(async::AsyncStream<llm::LLMEvent> stream) {
    Collected out;
    try {
        while (true) {
            auto event = co_await stream.next();
            if (!event) break;
            out.events.push_back(std::move(*event));
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// Waits recorded, none really waited.
struct RecordedSleeps {
    std::shared_ptr<std::vector<double>> waits = std::make_shared<std::vector<double>>();
    llm::HTTPRetry::Sleep sleep() const {
        auto w = waits;
        return [w](double s, std::stop_token) -> QCoro::Task<void> {
            w->push_back(s);
            co_return;
        };
    }
};

inline adapters::AdapterEnvironment testEnvironment(const RecordedSleeps &sleeps) {
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    env.sleep = sleeps.sleep();
    env.random = [] { return 0.0; };
    return env;
}

inline QByteArray fixture(const QString &name) {
    QFile f(QStringLiteral(PELLIX_FIXTURES_DIR "/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

inline llm::LLMEvent text(const QString &t) {
    llm::LLMEvent e;
    e.tokenDelta = t;
    return e;
}
inline llm::LLMEvent thinking(const QString &t) {
    llm::LLMEvent e;
    e.extra().thinkingDelta = t;
    return e;
}
inline llm::LLMEvent calls(std::vector<llm::LLMToolCall> c) {
    llm::LLMEvent e;
    e.extra().toolCalls = std::move(c);
    return e;
}
// The counts a reply reported so far, passed on before it ends.
inline llm::LLMEvent usageEvent(std::optional<qint64> p, std::optional<qint64> c, std::optional<qint64> t) {
    llm::LLMEvent e;
    e.extra().promptTokens = p;
    e.extra().completionTokens = c;
    e.extra().totalTokens = t;
    return e;
}
inline llm::LLMEvent stopEvent(std::optional<qint64> p = {}, std::optional<qint64> c = {},
                               std::optional<qint64> t = {}) {
    llm::LLMEvent e = usageEvent(p, c, t);
    e.isStop = true;
    return e;
}
inline llm::LLMEvent retry(int n, int max, double delay, const QString &reason) {
    llm::LLMEvent e;
    e.extra().retryNotice = llm::RetryNotice{n, max, delay, reason};
    return e;
}

inline std::string describe(const std::vector<llm::LLMEvent> &events) {
    std::string s;
    for (const auto &e : events) {
        s += "{text=\"" + e.tokenDelta.toStdString() + "\" stop=" + (e.isStop ? "1" : "0");
        if (e.thinkingDelta()) s += " think=\"" + e.thinkingDelta()->toStdString() + "\"";
        if (e.toolCalls()) s += " calls=" + std::to_string(e.toolCalls()->size());
        if (e.retryNotice()) s += " retry=" + std::to_string(e.retryNotice()->retry);
        if (e.totalTokens()) s += " total=" + std::to_string(*e.totalTokens());
        s += "} ";
    }
    return s;
}

}  // namespace pellix::test
