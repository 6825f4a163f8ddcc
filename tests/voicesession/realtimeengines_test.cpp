/*
 * These tests run the OpenAI and Gemini engines against a local socket peer that records the
 * frames it receives and can play a script back. Most follow one path: start the engine, wait for
 * its setup frame, then compare what was sent with the wire format or what came back with the
 * expected events. Frame 0 is the setup frame, so the frames a test causes itself count from 1.
 * Others cover refused handshakes, closing, certificates, and the key staying out of error texts.
 * The last group checks how token usage is read, counted once, and used to end a session at its
 * cap.
 */
#include "voicesession/geminiliveengine.h"
#include "voicesession/openairealtimeengine.h"

#include "eventreader.h"
#include "replayengine.h"
#include "socketpeer.h"
#include "support/testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using namespace pellix;
using namespace pellix::voicesession;
using namespace pellix::voicesession::testing;
using namespace std::chrono_literals;

namespace {

// The key is long and distinctive, so searching an error text or an address for it can't match by
// chance.
const QString key = QStringLiteral("sk-test-0123456789abcdef");

// Text that is not a JSON object gives an empty object, so a malformed frame shows up as failed
// comparisons and not as a crash.
QJsonObject parse(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

llm::LLMTool tool(const QString &name, std::optional<QString> description = std::nullopt,
                  std::optional<llm::AnyValue> parameters = std::nullopt) {
    llm::LLMTool t;
    // The type is deliberately wrong. The OpenAI test expects "function" in the frame, which shows
    // that the engine writes that value itself and doesn't copy this one.
    t.type = QStringLiteral("not-a-function");
    t.function = {name, std::move(description), std::move(parameters)};
    return t;
}

// Success is a null pointer, so tests write ASSERT_FALSE(startFailure(...)) for an engine that
// must connect. The exception is kept whole, so its description can be checked afterwards.
std::exception_ptr startFailure(VoiceSessionEngine &engine, std::vector<llm::LLMTool> tools = {}) {
    try {
        test::await(engine.start(QStringLiteral("Be brief."), std::move(tools), std::nullopt));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

TEST(OpenAIRealtimeEngineTest, ConfiguresTheSessionWithBothHeaders) {
    SocketPeer peer;
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url());
    const llm::AnyValue schema = {{"type", "object"}, {"properties", {{"x", {{"type", "number"}}}}}};
    ASSERT_FALSE(startFailure(*engine, {tool("bare"), tool("full", QStringLiteral("Does it"), schema)}));
    // The end of start() doesn't mean that the peer has read the setup frame yet, so the test
    // waits for it before it touches frames[0].
    ASSERT_TRUE(test::runUntil([&] { return !peer.frames.empty(); }));
    EXPECT_EQ(peer.requestUrl.path(), QStringLiteral("/v1/realtime"));
    EXPECT_EQ(peer.requestUrl.query(), QStringLiteral("model=gpt-realtime"));
    EXPECT_EQ(peer.header("Authorization"), QStringLiteral("Bearer ") + key);
    EXPECT_EQ(peer.header("OpenAI-Beta"), QStringLiteral("realtime=v1"));
    EXPECT_FALSE(peer.frames[0].contains(QStringLiteral("\": ")) || peer.frames[0].contains(QStringLiteral(", \"")));  // compact

    const QJsonObject update = parse(peer.frames[0]);
    EXPECT_EQ(update["type"].toString(), QStringLiteral("session.update"));
    const QJsonObject s = update["session"].toObject();
    EXPECT_EQ(s["modalities"].toArray(), QJsonArray({"audio", "text"}));
    EXPECT_EQ(s["instructions"].toString(), QStringLiteral("Be brief."));
    EXPECT_EQ(s["input_audio_format"].toString(), QStringLiteral("pcm16"));
    EXPECT_EQ(s["output_audio_format"].toString(), QStringLiteral("pcm16"));
    EXPECT_EQ(s["input_audio_transcription"].toObject()["model"].toString(), QStringLiteral("gpt-4o-mini-transcribe"));
    const QJsonObject vad = s["turn_detection"].toObject();
    EXPECT_EQ(vad["type"].toString(), QStringLiteral("server_vad"));
    EXPECT_EQ(vad["threshold"].toDouble(), 0.5);
    EXPECT_EQ(vad["prefix_padding_ms"].toInt(), 300);
    EXPECT_EQ(vad["silence_duration_ms"].toInt(), 600);
    EXPECT_EQ(s["tool_choice"].toString(), QStringLiteral("auto"));
    // No voice was asked for, as start() got nullopt, and the field must then be absent rather
    // than empty or null.
    EXPECT_FALSE(s.contains("voice"));
    const QJsonArray tools = s["tools"].toArray();
    ASSERT_EQ(tools.size(), 2);
    // A tool without a description or parameters is still sent complete: the description becomes
    // an empty string and the parameters an object schema with no properties.
    EXPECT_EQ(tools[0].toObject(), QJsonObject({{"type", "function"}, {"name", "bare"}, {"description", ""},
                                                {"parameters", QJsonObject({{"type", "object"}, {"properties", QJsonObject()}})}}));
    EXPECT_EQ(tools[1].toObject()["type"].toString(), QStringLiteral("function"));
    EXPECT_EQ(tools[1].toObject()["description"].toString(), QStringLiteral("Does it"));
    EXPECT_EQ(tools[1].toObject()["parameters"].toObject()["properties"].toObject()["x"].toObject()["type"].toString(),
              QStringLiteral("number"));

    // No tools: still an empty array and "auto".
    SocketPeer bare;
    auto second = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), bare.url());
    ASSERT_FALSE(startFailure(*second));
    ASSERT_TRUE(test::runUntil([&] { return !bare.frames.empty(); }));
    const QJsonObject s2 = parse(bare.frames[0])["session"].toObject();
    // A missing key would also read as an empty array here, so this line alone doesn't tell the
    // two apart.
    EXPECT_EQ(s2["tools"].toArray(), QJsonArray());
    EXPECT_EQ(s2["tool_choice"].toString(), QStringLiteral("auto"));
    engine->stop();
    second->stop();
}

TEST(OpenAIRealtimeEngineTest, AThousandChunksFromAnotherThreadArriveInOrderAndExact) {
    SocketPeer peer;
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url());
    ASSERT_FALSE(startFailure(*engine));
    constexpr int chunks = 1000;
    std::vector<QByteArray> sent;
    for (int i = 0; i < chunks; ++i) {
        QByteArray chunk(4096, '\0');
        // The bytes depend on both the chunk and the position, so a swap of neighbours or a
        // shifted byte shows. Byte 2 of chunk 1 is 31 + 14 = 45, where chunk 0 has 14. Chunks 256
        // apart are alike, because 31 * 256 is a multiple of 256.
        for (int j = 0; j < chunk.size(); ++j) chunk[j] = char((i * 31 + j * 7) & 0xff);
        sent.push_back(chunk);
    }
    std::thread capture([&] {
        for (const QByteArray &chunk : sent) engine->sendAudio(chunk);
    });
    // The join blocks this thread until the last chunk is handed over, so sendAudio() has to queue
    // its work and return without needing this thread to run.
    capture.join();
    ASSERT_TRUE(test::runUntil([&] { return peer.framesOfType("input_audio_buffer.append").size() == size_t(chunks); }, 30s));
    const auto appended = peer.framesOfType("input_audio_buffer.append");
    // Comparing by index checks order and content together, and the count above has already ruled
    // out losses and extras.
    for (int i = 0; i < chunks; ++i)
        ASSERT_EQ(QByteArray::fromBase64(appended[size_t(i)]["audio"].toString().toLatin1()), sent[size_t(i)]) << i;
    engine->stop();
}

TEST(OpenAIRealtimeEngineTest, TranslatesEveryServerMessageInOneExchange) {
    // The length is given because these are raw bytes and not text.
    const QByteArray pcm("\x01\x02\x03\x04", 4);
    SocketPeer peer([&](SocketPeer &p, const QString &received) {
        // The peer calls this for what it receives. The script must follow the session.update
        // frame only, or another frame would play it again.
        if (!received.contains("session.update")) return;
        // Twelve of these eighteen messages give one event each. The other six must give none:
        // audio that is not base64, audio that is a number, text that is not JSON, an array, a
        // type that is a number, and a type the engine has no event for. Missing fields take
        // defaults, such as an empty transcript, "{}" for arguments and "Realtime error" for an
        // error without a message.
        const QStringList script = {
            R"({"type":"session.created"})",
            R"({"type":"session.updated"})",
            R"({"type":"input_audio_buffer.speech_started"})",
            R"({"type":"conversation.item.input_audio_transcription.delta","delta":"Hel"})",
            R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"Hello"})",
            R"({"type":"response.audio_transcript.delta","delta":"Hi"})",
            R"({"type":"response.output_audio_transcript.delta"})",
            R"({"type":"response.output_audio_transcript.done","transcript":"Hi there"})",
            QStringLiteral(R"({"type":"response.audio.delta","delta":"%1"})").arg(QString::fromLatin1(pcm.toBase64())),
            R"({"type":"response.output_audio.delta","delta":"***not base64***"})",
            R"({"type":"response.output_audio.delta","delta":5})",
            R"({"type":"response.function_call_arguments.done","name":"mcp_calculator"})",
            R"({"type":"error","error":{"message":"Rate limited"}})",
            R"({"type":"error","error":"just a string"})",
            R"(not json at all)",
            R"([{"type":"response.done"}])",
            R"({"type":17})",
            R"({"type":"rate_limits.updated"})",
        };
        for (const QString &m : script) p.send(m);
        // The same JSON in a binary frame must be read like a text frame. It is also the last
        // message, so its event proves that the bad ones before it didn't end the connection.
        p.sendBinary(R"({"type":"response.done"})");
    });
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url());
    EventReader reader(engine);
    ASSERT_FALSE(startFailure(*engine));
    // Thirteen events: ready comes twice, once for session.created and once for session.updated,
    // and the turn's end comes from the binary frame.
    const std::vector<VoiceEvent> expected = {
        VoiceEvent::ready(),
        VoiceEvent::ready(),
        VoiceEvent::userSpeechStarted(),
        VoiceEvent::userTranscript("Hel", false),
        VoiceEvent::userTranscript("Hello", true),
        VoiceEvent::assistantTranscript("Hi", false),
        VoiceEvent::assistantTranscript("", false),
        VoiceEvent::assistantTranscript("Hi there", true),
        VoiceEvent::assistantAudio(pcm),
        VoiceEvent::toolCall("", "mcp_calculator", "{}"),
        VoiceEvent::error("Rate limited"),
        VoiceEvent::error("Realtime error"),
        VoiceEvent::assistantTurnEnded(),
    };
    ASSERT_TRUE(reader.waitFor(expected.size()));
    // waitFor() returns as soon as enough events are there. This pause lets a surplus one arrive
    // before the exact count is checked.
    test::spinFor(100ms);
    EXPECT_EQ(reader.events().size(), expected.size());
    // The size check above doesn't stop the test, so the loop is bounded by both lists.
    for (size_t i = 0; i < expected.size() && i < reader.events().size(); ++i)
        EXPECT_EQ(reader.events()[i], expected[i]) << i << " " << reader.events()[i].text.toStdString();
    engine->stop();
}

TEST(OpenAIRealtimeEngineTest, ToolResultsAndTextsAreFollowedByAResponseRequest) {
    SocketPeer peer;
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url());
    ASSERT_FALSE(startFailure(*engine));
    engine->sendToolResult("call-1", "mcp_calculator", R"({"value":42})");
    engine->sendText("[system] Ask the user.");
    engine->interrupt();
    // Six frames are the setup, two for the tool result, two for the text and one for the
    // interrupt.
    ASSERT_TRUE(test::runUntil([&] { return peer.frames.size() == 6; }));
    EXPECT_EQ(parse(peer.frames[1]), QJsonObject({{"type", "conversation.item.create"},
                                                  {"item", QJsonObject({{"type", "function_call_output"},
                                                                        {"call_id", "call-1"},
                                                                        {"output", R"({"value":42})"}})}}));
    // Handing over an item doesn't make the service answer, so each one is followed by its own
    // request for a response.
    EXPECT_EQ(parse(peer.frames[2]), QJsonObject({{"type", "response.create"}}));
    const QJsonObject item = parse(peer.frames[3])["item"].toObject();
    EXPECT_EQ(item["type"].toString(), QStringLiteral("message"));
    EXPECT_EQ(item["role"].toString(), QStringLiteral("user"));
    EXPECT_EQ(item["content"].toArray(), QJsonArray({QJsonObject({{"type", "input_text"}, {"text", "[system] Ask the user."}})}));
    EXPECT_EQ(parse(peer.frames[4]), QJsonObject({{"type", "response.create"}}));
    EXPECT_EQ(parse(peer.frames[5]), QJsonObject({{"type", "response.cancel"}}));

    // Stopped: the peer sees a normal close, and later sends go nowhere.
    engine->stop();
    ASSERT_TRUE(test::runUntil([&] { return peer.closed; }));
    // 1000 is the WebSocket code for a normal closure.
    EXPECT_EQ(peer.closeCode, 1000);
    // Sending after stop() must be quietly ignored. The frame count, checked after a pause, stays
    // at six.
    engine->sendToolResult("call-2", "x", "{}");
    engine->sendAudio(QByteArray(64, 'a'));
    test::spinFor(200ms);
    EXPECT_EQ(peer.frames.size(), 6u);
}

TEST(OpenAIRealtimeEngineTest, ThePeerClosingIsReportedOnceWithoutTheKey) {
    // The peer closes on the first frame it gets, which is the setup, so start() has already
    // succeeded and the loss must be reported as an event. The key is put in the close reason to
    // show that the engine takes it out before passing the reason on.
    SocketPeer peer([](SocketPeer &p, const QString &) {
        p.socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye ") + key);
    });
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url());
    EventReader reader(engine);
    ASSERT_FALSE(startFailure(*engine));
    ASSERT_TRUE(reader.waitFor(1));
    EXPECT_EQ(reader.events()[0].kind, VoiceEvent::Kind::error);
    EXPECT_TRUE(reader.events()[0].text.startsWith(QStringLiteral("Realtime connection closed: bye ")))
        << reader.events()[0].text.toStdString();
    EXPECT_FALSE(reader.events()[0].text.contains(key));
    engine->stop();
    ASSERT_TRUE(test::runUntil([&] { return reader.ended(); }));
    // Stopping after the peer has gone adds the closing event but no second error.
    ASSERT_EQ(reader.events().size(), 2u);
    EXPECT_EQ(reader.events()[1], VoiceEvent::closed());
}

TEST(OpenAIRealtimeEngineTest, AnOversizedMessageClosesTheConnection) {
    // The audio text alone is as long as the limit allows, so the JSON around it pushes the
    // message over.
    SocketPeer peer([](SocketPeer &p, const QString &) {
        p.send(QStringLiteral(R"({"type":"response.audio.delta","delta":"%1"})")
                   .arg(QString(int(RealtimeSocketEngine::maxIncomingMessageBytes), u'A')));
    });
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url());
    EventReader reader(engine);
    ASSERT_FALSE(startFailure(*engine));
    // The longer limit leaves time for a message of this size to be built and moved through the
    // socket.
    ASSERT_TRUE(reader.waitFor(1, 30s));
    EXPECT_EQ(reader.events()[0].kind, VoiceEvent::Kind::error);
    EXPECT_TRUE(reader.events()[0].text.startsWith(QStringLiteral("Realtime connection closed: ")));
    engine->stop();
}

TEST(OpenAIRealtimeEngineTest, StopRightAfterStartClosesWithoutAnError) {
    SocketPeer peer;
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url());
    EventReader reader(engine);
    ASSERT_FALSE(startFailure(*engine));
    engine->stop();
    ASSERT_TRUE(test::runUntil([&] { return reader.ended() && peer.closed; }));
    // The peer never sends a session message, so no ready event is due, and a close that the
    // engine asked for itself must not be reported as an error.
    EXPECT_EQ(reader.events(), std::vector<VoiceEvent>{VoiceEvent::closed()});
    EXPECT_EQ(peer.closeCode, 1000);
}

TEST(OpenAIRealtimeEngineTest, ARefusedHandshakeFailsStart) {
    // The peer answers the upgrade request with a plain HTTP refusal, so the WebSocket never
    // opens.
    HttpAnswerPeer refusing("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), refusing.url());
    EventReader reader(engine);
    const auto failure = startFailure(*engine);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(errorDescription(failure).isEmpty());
    EXPECT_FALSE(errorDescription(failure).contains(key));
    // A failed start reports through its exception alone and leaves the event stream open. The
    // stream ends only with this stop(), and the closing event is the single one in it.
    engine->stop();
    ASSERT_TRUE(test::runUntil([&] { return reader.ended(); }));
    EXPECT_EQ(reader.events(), std::vector<VoiceEvent>{VoiceEvent::closed()});
}

TEST(OpenAIRealtimeEngineTest, StopWhileStartWaitsFailsStartAndClosesOnce) {
    // With an empty answer the handshake stays pending, which holds start() in its wait for the
    // whole first part of the test.
    HttpAnswerPeer silent({});
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), silent.url());
    EventReader reader(engine);
    std::exception_ptr failure;
    bool done = false;
    // The lambda takes parameters and captures nothing, because a coroutine keeps its parameters
    // in its own frame while captures live in the lambda object. The two references stay valid
    // since the test waits for done before it returns.
    auto run = [](std::shared_ptr<OpenAIRealtimeEngine> e, std::exception_ptr &failure, bool &done) -> QCoro::Task<void> {
        try {
            std::vector<llm::LLMTool> noTools;
            QString instructions = QStringLiteral("x");
            co_await e->start(std::move(instructions), std::move(noTools), std::nullopt);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto task = run(engine, failure, done);
    test::spinFor(200ms);
    // This proves that start() really is still waiting; without it the test could pass on a start
    // that had failed by itself.
    EXPECT_FALSE(done);
    // The second stop() must add nothing: the pending start fails and one closing event follows,
    // not two.
    engine->stop();
    engine->stop();
    ASSERT_TRUE(test::runUntil([&] { return done && reader.ended(); }));
    EXPECT_TRUE(failure);
    EXPECT_EQ(reader.events(), std::vector<VoiceEvent>{VoiceEvent::closed()});
}

TEST(GeminiLiveEngineTest, SendsTheSetupWithTheKeyOnlyInTheHeader) {
    SocketPeer peer;
    auto engine = std::make_shared<GeminiLiveEngine>(key, QStringLiteral("gemini-live"), peer.url());
    ASSERT_FALSE(startFailure(*engine, {tool("bare"), tool("full", QStringLiteral("Does it"), llm::AnyValue{{"type", "object"}})}));
    ASSERT_TRUE(test::runUntil([&] { return !peer.frames.empty(); }));
    // The key travels in the header checked below, and the address must hold neither its value nor
    // a parameter for it.
    EXPECT_EQ(peer.requestUrl.path(), GeminiLiveEngine::path);
    EXPECT_FALSE(peer.requestUrl.toString().contains(QStringLiteral("key=")));
    EXPECT_FALSE(peer.requestUrl.toString().contains(key));
    EXPECT_EQ(peer.header("x-goog-api-key"), key);

    const QJsonObject setup = parse(peer.frames[0])["setup"].toObject();
    // The engine puts "models/" in front of the name it was given.
    EXPECT_EQ(setup["model"].toString(), QStringLiteral("models/gemini-live"));
    EXPECT_EQ(setup["generationConfig"].toObject(), QJsonObject({{"responseModalities", QJsonArray({"AUDIO"})}}));
    EXPECT_EQ(setup["systemInstruction"].toObject(), QJsonObject({{"parts", QJsonArray({QJsonObject({{"text", "Be brief."}})})}}));
    EXPECT_EQ(setup["inputAudioTranscription"].toObject(), QJsonObject());
    EXPECT_EQ(setup["outputAudioTranscription"].toObject(), QJsonObject());
    const QJsonArray declarations = setup["tools"].toArray()[0].toObject()["functionDeclarations"].toArray();
    ASSERT_EQ(declarations.size(), 2);
    // Unlike in the OpenAI setup, a tool without parameters gets no parameters field here, while
    // the missing description is again an empty string.
    EXPECT_EQ(declarations[0].toObject(), QJsonObject({{"name", "bare"}, {"description", ""}}));
    EXPECT_EQ(declarations[1].toObject()["parameters"].toObject(), QJsonObject({{"type", "object"}}));

    SocketPeer bare;
    auto second = std::make_shared<GeminiLiveEngine>(key, QStringLiteral("gemini-live"), bare.url());
    ASSERT_FALSE(startFailure(*second));
    ASSERT_TRUE(test::runUntil([&] { return !bare.frames.empty(); }));
    // With no tools the field is left out entirely, where the OpenAI engine sends an empty array.
    EXPECT_FALSE(parse(bare.frames[0])["setup"].toObject().contains("tools"));
    engine->stop();
    second->stop();
}

TEST(GeminiLiveEngineTest, TranslatesServerMessagesIntoEvents) {
    const QByteArray pcm("\x10\x20", 2);
    const QString audio = QString::fromLatin1(pcm.toBase64());
    SocketPeer peer([&](SocketPeer &p, const QString &received) {
        if (!received.contains("setup")) return;
        // One message can give several events or none. setupComplete hides the turnComplete beside
        // it, while interrupted and turnComplete together give two events in that order. An empty
        // transcription gives nothing, and neither does a parts list with an entry that is not an
        // object, so "lost" is dropped with it. Audio that can't be decoded is skipped without
        // losing the parts around it.
        const QStringList script = {
            R"({"setupComplete":{},"serverContent":{"turnComplete":true}})",
            R"({"serverContent":{"interrupted":true,"turnComplete":true}})",
            R"({"serverContent":{"inputTranscription":{"text":""}}})",
            R"({"serverContent":{"inputTranscription":{"text":"Hello","finished":true}}})",
            R"({"serverContent":{"outputTranscription":{"text":"Hi","finished":true}}})",
            QStringLiteral(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"%1"},"text":"said"},{"inlineData":{"data":"@@"}},{"text":"more"}]}}})")
                .arg(audio),
            R"({"serverContent":{"modelTurn":{"parts":[{"text":"lost"},"not an object"]}}})",
            R"({"toolCall":{"functionCalls":[{"name":"mcp_calculator"},{"id":"c2","name":"x","args":{"a":1}}]}})",
            R"({"error":{"code":3}})",
            R"({"error":{"message":"Quota exceeded"}})",
            R"("a string")",
        };
        for (const QString &m : script) p.send(m);
    });
    auto engine = std::make_shared<GeminiLiveEngine>(key, QStringLiteral("gemini-live"), peer.url());
    EventReader reader(engine);
    ASSERT_FALSE(startFailure(*engine));
    ASSERT_TRUE(reader.waitFor(12));
    test::spinFor(100ms);
    const auto &e = reader.events();
    ASSERT_EQ(e.size(), 12u);  // the bare string is no message
    EXPECT_EQ(e[0], VoiceEvent::ready());
    EXPECT_EQ(e[1], VoiceEvent::userSpeechStarted());
    EXPECT_EQ(e[2], VoiceEvent::assistantTurnEnded());
    EXPECT_EQ(e[3], VoiceEvent::userTranscript("Hello", true));
    // The message says finished, but for the assistant's words the flag isn't taken over, while
    // for the user's words above it is.
    EXPECT_EQ(e[4], VoiceEvent::assistantTranscript("Hi", false));
    // A part that holds both audio and text gives the audio first.
    EXPECT_EQ(e[5], VoiceEvent::assistantAudio(pcm));
    EXPECT_EQ(e[6], VoiceEvent::assistantTranscript("said", false));
    EXPECT_EQ(e[7], VoiceEvent::assistantTranscript("more", false));
    EXPECT_EQ(e[8].kind, VoiceEvent::Kind::toolCall);
    // The first call came without an id, so the engine makes one up, a UUID in capitals without
    // braces. The second call keeps its own "c2".
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(e[8].id).hasMatch())
        << e[8].id.toStdString();
    EXPECT_EQ(e[8].text, QStringLiteral("mcp_calculator"));
    EXPECT_EQ(e[8].arguments, QStringLiteral("{}"));
    EXPECT_EQ(e[9], VoiceEvent::toolCall("c2", "x", R"({"a":1})"));
    // An error without a message falls back to a fixed text.
    EXPECT_EQ(e[10], VoiceEvent::error("Gemini Live error"));
    EXPECT_EQ(e[11], VoiceEvent::error("Quota exceeded"));
    engine->stop();
}

TEST(GeminiLiveEngineTest, ToolResponsesFromTextObjectAndArray) {
    SocketPeer peer;
    auto engine = std::make_shared<GeminiLiveEngine>(key, QStringLiteral("gemini-live"), peer.url());
    ASSERT_FALSE(startFailure(*engine));
    // Three shapes of result: plain text and a JSON array are both wrapped as a string under
    // "result", and only a JSON object is passed through as the response itself.
    engine->sendToolResult("a", "t", "plain words");
    engine->sendToolResult("b", "t", R"({"ok":true})");
    engine->sendToolResult("c", "t", "[1,2]");
    engine->interrupt();
    engine->sendText("Hi");
    engine->sendAudio(QByteArray("\x01\x00", 2));
    // Six frames are the setup, three tool results, the text and the audio. The pause and the
    // second check catch a frame that interrupt() might send late.
    ASSERT_TRUE(test::runUntil([&] { return peer.frames.size() == 6; }));
    test::spinFor(100ms);
    ASSERT_EQ(peer.frames.size(), 6u);  // interrupt() sends nothing
    // The index is that of the frame, so the results sent first to third are responses 1 to 3.
    auto response = [&](size_t i) {
        return parse(peer.frames[i])["toolResponse"].toObject()["functionResponses"].toArray()[0].toObject();
    };
    EXPECT_EQ(response(1), QJsonObject({{"id", "a"}, {"name", "t"}, {"response", QJsonObject({{"result", "plain words"}})}}));
    EXPECT_EQ(response(2)["response"].toObject(), QJsonObject({{"ok", true}}));
    EXPECT_EQ(response(3)["response"].toObject(), QJsonObject({{"result", "[1,2]"}}));
    EXPECT_EQ(parse(peer.frames[4]),
              QJsonObject({{"clientContent", QJsonObject({{"turns", QJsonArray({QJsonObject({{"role", "user"},
                                                                                               {"parts", QJsonArray({QJsonObject({{"text", "Hi"}})})}})})},
                                                          {"turnComplete", true}})}}));
    // The bytes 01 00 are AQA= in base64, and the sample rate is stated in the type.
    EXPECT_EQ(parse(peer.frames[5]),
              QJsonObject({{"realtimeInput", QJsonObject({{"audio", QJsonObject({{"mimeType", "audio/pcm;rate=16000"}, {"data", "AQA="}})}})}}));
    engine->stop();
}

TEST(GeminiLiveEngineTest, ErrorTextsNeverCarryTheKey) {
    SocketPeer peer([](SocketPeer &p, const QString &) {
        // The key comes back on both routes by which the service's own words reach an event, the
        // error message and the close reason.
        p.send(QStringLiteral(R"({"error":{"message":"API key %1 is not valid"}})").arg(key));
        p.socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("key=") + key);
    });
    auto engine = std::make_shared<GeminiLiveEngine>(key, QStringLiteral("gemini-live"), peer.url());
    EventReader reader(engine);
    ASSERT_FALSE(startFailure(*engine));
    // The message gives the first event and the close the second, so both texts are there when the
    // loop looks for the key.
    ASSERT_TRUE(reader.waitFor(2));
    EXPECT_EQ(reader.events()[0].kind, VoiceEvent::Kind::error);
    EXPECT_TRUE(reader.events()[1].text.startsWith(QStringLiteral("Gemini Live connection closed: ")));
    for (const VoiceEvent &e : reader.events()) EXPECT_FALSE(e.text.contains(key)) << e.text.toStdString();
    engine->stop();
}

// wss with a certificate made for the test: refused until the test trusts it, never bypassed.
TEST(RealtimeSocketEngineTest, CertificatesAreCheckedAndATrustedOneIsAccepted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess openssl;
    // The certificate is self-signed and valid for a day. Its alternative name lists the IP
    // address, because a check against an address looks for an entry of that kind.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                              dir.filePath("cert.pem")});
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
    QFile certFile(dir.filePath("cert.pem")), keyFile(dir.filePath("key.pem"));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate cert(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(cert);
    tls.setPrivateKey(privateKey);
    // On the server's side this setting is about certificates from clients, which the engines
    // don't have. It doesn't loosen the engine's own check of the server.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    SocketPeer peer({}, {}, tls);

    auto untrusted = std::make_shared<GeminiLiveEngine>(key, QStringLiteral("gemini-live"), peer.url());
    const auto refused = startFailure(*untrusted);
    ASSERT_TRUE(refused) << "an unknown certificate was accepted";
    // The refusal has to come before any frame goes out, so neither the instructions nor the tools
    // reach a server that isn't trusted.
    EXPECT_TRUE(peer.frames.empty());
    untrusted->stop();

    // The default configuration belongs to the whole process. The engine is started while the
    // test's certificate is among the trusted ones, and the old configuration is put back before
    // any check, so a failure can't leave it changed for later tests.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(cert);
    QSslConfiguration::setDefaultConfiguration(trusting);
    auto trusted = std::make_shared<GeminiLiveEngine>(key, QStringLiteral("gemini-live"), peer.url());
    const auto failure = startFailure(*trusted);
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_FALSE(failure) << errorDescription(failure).toStdString();
    EXPECT_TRUE(test::runUntil([&] { return !peer.frames.empty(); }));
    trusted->stop();
}

// What each service says a reply used, read from the message that ends the turn; a message
// that carries nothing countable reports nothing.
TEST(RealtimeUsageTest, EachServiceReportsWhatAReplyUsed) {
    using Parse = std::vector<VoiceEvent> (*)(const QString &, std::optional<RealtimeUsage> *);
    // Each case gives one message to a translate function and states both results, the usage and
    // the events, since one message may carry either without the other.
    struct Case {
        const char *name;
        Parse translate;
        QString message;
        std::optional<RealtimeUsage> usage;
        std::vector<VoiceEvent> events;
    };
    const Parse openAI = &OpenAIRealtimeEngine::translate;
    const Parse gemini = &GeminiLiveEngine::translate;
    const auto ended = std::vector<VoiceEvent>{VoiceEvent::assistantTurnEnded()};
    // Counts are taken only where they are numbers, so "1200" in quotes is no count, and a count
    // that is absent stays empty and doesn't become zero. For Gemini the tool prompts join the
    // prompt (800 + 40 = 840) and the thinking joins the completion (200 + 60 = 260), while the
    // total is taken as reported. Cached tokens change nothing, as they are only a detail of the
    // input.
    const Case cases[] = {
        {"a reply's end", openAI,
         R"({"type":"response.done","response":{"usage":{"input_tokens":1200,"output_tokens":300,"total_tokens":1500,"input_token_details":{"cached_tokens":64}}}})",
         RealtimeUsage{1200, 300, 1500}, ended},
        {"a reply's end with only a total", openAI, R"({"type":"response.done","response":{"usage":{"total_tokens":90}}})",
         RealtimeUsage{std::nullopt, std::nullopt, 90}, ended},
        {"a reply's end without usage", openAI, R"({"type":"response.done","response":{"status":"cancelled"}})", std::nullopt, ended},
        {"counts that are not numbers", openAI,
         R"({"type":"response.done","response":{"usage":{"input_tokens":"1200","output_tokens":null}}})", std::nullopt, ended},
        {"usage on another message", openAI, R"({"type":"rate_limits.updated","response":{"usage":{"input_tokens":5}}})",
         std::nullopt, {}},
        {"a turn's end", gemini,
         R"({"serverContent":{"turnComplete":true},"usageMetadata":{"promptTokenCount":800,"responseTokenCount":200,"totalTokenCount":1000}})",
         RealtimeUsage{800, 200, 1000}, ended},
        {"tools' prompts and thinking", gemini,
         R"({"usageMetadata":{"promptTokenCount":800,"toolUsePromptTokenCount":40,"responseTokenCount":200,"thoughtsTokenCount":60,"totalTokenCount":1100}})",
         RealtimeUsage{840, 260, 1100}, {}},
        {"thinking alone", gemini, R"({"usageMetadata":{"thoughtsTokenCount":60}})", RealtimeUsage{std::nullopt, 60, std::nullopt}, {}},
        {"usage that is not an object", gemini, R"({"serverContent":{"turnComplete":true},"usageMetadata":[800]})", std::nullopt, ended},
        {"empty usage", gemini, R"({"usageMetadata":{}})", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The variable starts with a value that no case expects, so a translation that finds no
        // usage has to clear it and can't just leave it alone.
        std::optional<RealtimeUsage> usage = RealtimeUsage{1, 1, 1};
        EXPECT_EQ(c.translate(c.message, &usage), c.events);
        EXPECT_EQ(usage, c.usage);
        // The usage pointer is optional, and leaving it out must not change the events.
        EXPECT_EQ(c.translate(c.message, nullptr), c.events);
    }
}

// The meter hears every reply as it is reported, before anyone reads the events; once it says the
// cap is reached the turn that reached it is the last: its end is followed by the cap's text,
// the connection closes, nothing more reaches the service, and a new engine does not connect.
TEST(RealtimeUsageTest, TheCapEndsTheTurnThatReachedIt) {
    const QString done = QStringLiteral(R"({"type":"response.done","response":{"usage":{"input_tokens":%1,"output_tokens":5}}})");
    SocketPeer peer([&](SocketPeer &p, const QString &received) {
        if (!received.contains("session.update")) return;
        // The replies report 100, 200 and 300 input tokens in one go. The cap is reached at the
        // second, so the third is already on its way when the engine has to stop listening.
        for (int reply = 1; reply <= 3; ++reply) p.send(done.arg(reply * 100));
    });
    std::vector<RealtimeUsage> heard;
    RealtimeMeter meter;
    // Both callbacks refer to the list above, which is declared before the engine and so outlives
    // it.
    meter.record = [&](const RealtimeUsage &u) { heard.push_back(u); };
    meter.capReached = [&]() -> std::optional<QString> {
        // Nothing has been heard when the first engine starts, so it may connect. After the second
        // reply the answer stays the cap's text, also for the engine made later with this meter.
        if (heard.size() < 2) return std::nullopt;
        return QStringLiteral("Your monthly budget is used up.");
    };
    auto engine = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url(), meter);
    ASSERT_FALSE(startFailure(*engine));
    // No reader exists yet, so recording the usage and closing at the cap can't depend on someone
    // taking the events.
    ASSERT_TRUE(test::runUntil([&] { return peer.closed; }));
    // 300 is missing: the reply after the cap is neither counted nor, as the events below show,
    // reported.
    EXPECT_EQ(heard, (std::vector<RealtimeUsage>{{100, 5, std::nullopt}, {200, 5, std::nullopt}}));
    const size_t frames = peer.frames.size();
    engine->sendAudio(QByteArray(64, 'a'));
    {
        // The events were kept while nobody read them. There is no closing event among them,
        // because that one comes with stop(), which is called only after this reader has gone.
        EventReader reader(engine);
        ASSERT_TRUE(reader.waitFor(3));
        test::spinFor(100ms);
        EXPECT_EQ(reader.events(), (std::vector<VoiceEvent>{VoiceEvent::assistantTurnEnded(), VoiceEvent::assistantTurnEnded(),
                                                            VoiceEvent::error(QStringLiteral("Your monthly budget is used up."))}));
    }
    EXPECT_EQ(peer.frames.size(), frames);
    engine->stop();

    // The new engine shares the meter, so start() fails with the cap's text before it connects,
    // and the peer's frame count doesn't move.
    auto next = std::make_shared<OpenAIRealtimeEngine>(key, QStringLiteral("gpt-realtime"), peer.url(), meter);
    const auto refused = startFailure(*next);
    ASSERT_TRUE(refused);
    EXPECT_EQ(errorDescription(refused), QStringLiteral("Your monthly budget is used up."));
    test::spinFor(100ms);
    EXPECT_EQ(peer.frames.size(), frames) << "the new engine reached the service";
    next->stop();
}

// Gemini Live may report a turn's counts so far on several of its messages: each turn is
// counted once, whatever messages carry its reports, and the turns are added together.
TEST(RealtimeUsageTest, AGeminiTurnIsCountedOnceWhateverMessagesCarryItsUsage) {
    using Turn = GeminiLiveEngine::TurnUsage;
    const std::optional<qint64> none;
    {
        Turn turn;
        // unfiled() returns what a report adds to those already seen in this turn, so the first
        // one comes back whole.
        EXPECT_EQ(turn.unfiled({800, 50, 850}), (RealtimeUsage{800, 50, 850}));
        EXPECT_EQ(turn.unfiled({800, 50, 850}), std::nullopt) << "the same report again";
        // Each count is compared by itself: the prompt hasn't grown and is left empty, the
        // completion adds 200 - 50 = 150, and the total adds 1000 - 850 = 150.
        EXPECT_EQ(turn.unfiled({800, 200, 1000}), (RealtimeUsage{none, 150, 150}));
        // The counts that are missing are left empty, and the one given adds 260 - 200 = 60.
        EXPECT_EQ(turn.unfiled({none, 260, none}), (RealtimeUsage{none, 60, none})) << "a report of one count";
        EXPECT_EQ(turn.unfiled({300, 20, 320}), (RealtimeUsage{300, 20, 320})) << "counts that fell are a new count";
        // Ending the turn forgets its counts. Otherwise the next report would be measured against
        // 300, 20 and 320 and come back as 800, 80 and 880.
        turn.turnEnded();
        EXPECT_EQ(turn.unfiled({1100, 100, 1200}), (RealtimeUsage{1100, 100, 1200})) << "the next turn, whole";
    }

    // Through the engine: two turns, the first reporting its counts on each message.
    const QStringList script{
        R"({"serverContent":{"outputTranscription":{"text":"Hel"}},"usageMetadata":{"promptTokenCount":800,"responseTokenCount":50,"totalTokenCount":850}})",
        R"({"serverContent":{"outputTranscription":{"text":"lo"}},"usageMetadata":{"promptTokenCount":800,"responseTokenCount":120,"totalTokenCount":920}})",
        R"({"serverContent":{"turnComplete":true},"usageMetadata":{"promptTokenCount":800,"responseTokenCount":200,"totalTokenCount":1000}})",
        R"({"serverContent":{"turnComplete":true},"usageMetadata":{"promptTokenCount":1100,"responseTokenCount":100,"totalTokenCount":1200}})",
    };
    SocketPeer peer([&](SocketPeer &p, const QString &received) {
        // The script must play once, after the setup frame, or the turns would be counted again.
        if (!received.contains("setup")) return;
        p.send(QStringLiteral(R"({"setupComplete":{}})"));
        for (const QString &m : script) p.send(m);
    });
    std::vector<RealtimeUsage> heard;
    RealtimeMeter meter;
    meter.record = [&](const RealtimeUsage &u) { heard.push_back(u); };
    auto engine = std::make_shared<GeminiLiveEngine>(key, QStringLiteral("gemini-live"), peer.url(), meter);
    ASSERT_FALSE(startFailure(*engine));
    // The meter hears four usages, one for each message that adds something: completions of 50, 70
    // and 80 for the first turn, and 100 for the second.
    ASSERT_TRUE(test::runUntil([&] { return heard.size() == 4; })) << heard.size();
    test::spinFor(100ms);
    qint64 prompt = 0, completion = 0;
    for (const RealtimeUsage &u : heard) {
        // A count that didn't grow is empty in what the meter hears, so it adds nothing here.
        prompt += u.promptTokens.value_or(0);
        completion += u.completionTokens.value_or(0);
    }
    // Adding the reports as they came would give 3 * 800 + 1100 = 3500 for the prompt; counted
    // once for each turn it is 1900.
    EXPECT_EQ(prompt, 800 + 1100);
    EXPECT_EQ(completion, 200 + 100);
    engine->stop();
}
