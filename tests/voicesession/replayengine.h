/*
 * Replaces a real voice backend with an in-process channel: the constructor splits one
 * AsyncChannel into a public sender, which the test pushes through, and a private stream, which
 * events() hands out by reference. Calls made on the engine land in public counters and lists that
 * the test reads afterwards. A test can hold start() at a gate or make it throw by filling the two
 * optionals.
 */
#pragma once

#include "async/asyncevent.h"
#include "voicesession/voicesessionengine.h"

#include <QStringList>

#include <atomic>
#include <optional>

namespace pellix::voicesession::testing {

// An engine the test plays: it yields the events the test pushes and records every call.
class ReplayEngine final : public VoiceSessionEngine {
public:
    struct ToolResult {
        QString callId, name, output;
    };

    ReplayEngine() {
        auto [sender, stream] = async::AsyncChannel<VoiceEvent>::make();
        yield = std::move(sender);
        m_events = std::move(stream);
    }

    QString name() const override { return QStringLiteral("Replay"); }
    double inputSampleRate() const override { return 16000; }
    double outputSampleRate() const override { return 0; }
    async::AsyncStream<VoiceEvent> &events() override { return m_events; }
    QCoro::Task<void> start(QString instructions, std::vector<llm::LLMTool>, std::optional<QString>) override {
        ++starts;
        startedWith = instructions;
        // The call is counted before this wait, so a test can see that start() was reached while
        // it is still suspended. failWith is read only after the gate opens.
        if (gate) co_await gate->wait();
        if (failWith) throw VoiceEngineError(*failWith);
    }
    void sendAudio(QByteArray) override { ++audioBlocks; }
    void interrupt() override { ++interrupts; }
    void sendToolResult(QString callId, QString name, QString output) override { toolResults.push_back({callId, name, output}); }
    void sendText(QString text) override { texts << text; }
    void stop() override {
        ++stops;
        // A repeated stop() is counted but sends nothing more. closed() goes out before finish()
        // because the sender is done after that.
        if (!yield.isFinished()) {
            yield.send(VoiceEvent::closed());
            yield.finish();
        }
    }

    async::AsyncSender<VoiceEvent> yield;
    std::optional<async::AsyncEvent> gate;
    std::optional<QString> failWith;
    int starts = 0;
    int stops = 0;
    int interrupts = 0;
    // Atomic so that audio blocks can be counted on one thread while the test reads the total on
    // another.
    std::atomic<int> audioBlocks{0};
    QString startedWith;
    std::vector<ToolResult> toolResults;
    QStringList texts;

private:
    async::AsyncStream<VoiceEvent> m_events;
};

}  // namespace pellix::voicesession::testing
