/*
 * A coroutine pulls the engine's events one at a time into a state block that it and the reader
 * both hold by shared_ptr, so the block outlives whichever of them goes first.
 */
#pragma once

#include "support/testsupport.h"
#include "voicesession/voicesessionengine.h"

#include <memory>
#include <stop_token>
#include <vector>

namespace pellix::voicesession::testing {

// Reads an engine's events into a list until the stream ends or the reader goes.
class EventReader {
public:
    explicit EventReader(std::shared_ptr<VoiceSessionEngine> engine) : m_state(std::make_shared<State>()) {
        read(std::move(engine), m_state);
    }
    ~EventReader() {
        // The token passed to next() carries this request, and the wait gives the coroutine up to
        // five seconds to leave its loop before the reader goes.
        m_state->stop.request_stop();
        test::runUntil([s = m_state] { return s->done; }, std::chrono::seconds(5));
    }
    const std::vector<VoiceEvent> &events() const { return m_state->events; }
    bool ended() const { return m_state->done; }
    bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // An ended stream also stops the wait, so the count is tested again: two events and then
        // the end make waitFor(3) false.
        return test::runUntil([s = m_state, count] { return s->events.size() >= count || s->done; }, limit) &&
               m_state->events.size() >= count;
    }

private:
    struct State {
        std::vector<VoiceEvent> events;
        std::stop_source stop;
        bool done = false;
    };
    static QCoro::Task<void> read(std::shared_ptr<VoiceSessionEngine> engine, std::shared_ptr<State> state) {
        while (!state->stop.stop_requested()) {
            auto next = engine->events().next(state->stop.get_token());
            auto event = co_await std::move(next);
            if (!event) break;
            state->events.push_back(std::move(*event));
        }
        state->done = true;
    }
    std::shared_ptr<State> m_state;
};

}  // namespace pellix::voicesession::testing
