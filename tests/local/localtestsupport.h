/*
 * Runs the local model adapter without llama.cpp or real hardware. AdapterFixture builds a
 * catalogue and a manager over a temporary folder and hands out an environment that shares its
 * gate, lane and device with the test, so a test can change conditions and look at the same
 * objects afterwards. The completion factory given to that environment is usually the scripted
 * one, which plays queued replies and records its input. Replies are gathered by a coroutine that
 * fills a shared record while the event loop runs, so a test must wait for its ended flag before
 * reading it. The GGUF writers produce files that pass the checks made before a load.
 */
#pragma once

#include "async/asyncchannel.h"
#include "llm/llmclient.h"
#include "local/completionservice.h"
#include "local/devicecompatibility.h"
#include "local/localmodeladapter.h"
#include "local/localmodelcatalog.h"
#include "local/localmodelmanager.h"
#include "platform/defaults.h"
#include "providers/localinferencelane.h"

#include <QFile>
#include "support/testsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace pellix::local::test {

// A machine with plenty of memory at a normal temperature, unless told otherwise.
struct FixedDevice final : DeviceProbe {
    quint64 physical = 64ULL << 30;
    // Unset means that the machine gives no figure for free memory.
    std::optional<quint64> available;
    ThermalState thermal = ThermalState::nominal;
    quint64 physicalRAMBytes() const override { return physical; }
    std::optional<quint64> availableMemoryBytes() const override { return available; }
    ThermalState thermalState() const override { return thermal; }
};

// Stands in for llama.cpp: each completion plays the next script of pieces (and an optional
// error at the end) and records what it was given.
struct ScriptedCompletions {
    struct Script {
        QStringList pieces;
        // When set, the stream fails with this text after the pieces, and no closing usage report
        // is sent.
        std::optional<QString> error;
        bool hold = false;  // keep the sender open for the test to feed
    };
    // Taken from the front, one per completion. With none left, a reply of the single piece "ok"
    // is played.
    std::deque<Script> scripts;
    // Paths and configurations are recorded per load, chats and samplings per completion. The
    // indexes agree as long as each load is followed by one completion.
    std::vector<QString> loadedPaths;
    std::vector<LoadConfiguration> configs;
    std::vector<std::vector<ChatTurn>> chats;
    std::vector<SamplingSettings> samplings;
    std::vector<async::AsyncSender<CompletionPiece>> held;
    int unloads = 0;

    // The returned function and the services it makes keep a pointer to this object, so it must
    // outlive them and must not be moved.
    CompletionServiceFactory factory() {
        return [this](const QString &path, const LoadConfiguration &config) -> std::unique_ptr<CompletionService> {
            loadedPaths.push_back(path);
            configs.push_back(config);
            return std::make_unique<Service>(this);
        };
    }

    struct Service final : CompletionService {
        explicit Service(ScriptedCompletions *owner) : owner(owner) {}
        ScriptedCompletions *owner;
        async::AsyncStream<CompletionPiece> complete(std::vector<ChatTurn> chat, SamplingSettings sampling) override {
            owner->chats.push_back(std::move(chat));
            owner->samplings.push_back(sampling);
            auto [out, pieces] = async::AsyncChannel<CompletionPiece>::make();
            // The script is copied out before pop_front destroys the original.
            Script s = owner->scripts.empty() ? Script{{QStringLiteral("ok")}} : owner->scripts.front();
            if (!owner->scripts.empty()) owner->scripts.pop_front();
            out.send({QString(), TokenUsage{7, 0}});
            for (const QString &p : s.pieces) out.send({p, std::nullopt});
            // Hold wins over error: a held script ends only when the test finishes or fails the
            // kept sender.
            if (s.hold) owner->held.push_back(out);
            else if (s.error) out.fail(CompletionError(*s.error));
            else {
                // Pieces stand for tokens, so "Hel", "lo", "!" are reported as 3.
                out.send({QString(), TokenUsage{7, qint64(s.pieces.size())}});
                out.finish();
            }
            // The name is a structured binding, which a return does not move by itself, hence the
            // explicit move.
            return std::move(pieces);
        }
        QCoro::Task<void> unload() override {
            ++owner->unloads;
            co_return;
        }
    };
};

// Everything one reply stream brought, until it ended.
struct Collected {
    std::vector<llm::LLMEvent> events;
    bool ended = false;
    std::exception_ptr error;

    QString text() const {
        QString t;
        for (const auto &e : events) t += e.tokenDelta;
        return t;
    }
    int stops() const {
        int n = 0;
        for (const auto &e : events) n += e.isStop ? 1 : 0;
        return n;
    }
};

// Stream and record are taken by value because the coroutine outlives the call that starts it. The
// flag is set last and after failures too, so once ended is true the events and the error are
// complete.
inline QCoro::Task<void> drain(async::AsyncStream<llm::LLMEvent> stream, std::shared_ptr<Collected> into) {
    try {
        while (true) {
            auto e = co_await stream.next();
            if (!e) break;
            into->events.push_back(std::move(*e));
        }
    } catch (...) {
        into->error = std::current_exception();
    }
    into->ended = true;
}

inline std::shared_ptr<Collected> collect(async::AsyncStream<llm::LLMEvent> stream) {
    auto into = std::make_shared<Collected>();
    // The task is dropped and the coroutine carries on by itself, so the record may still be empty
    // when collect returns.
    drain(std::move(stream), into);
    return into;
}

inline llm::LLMRequest userRequest(const QString &model, const QString &text = QStringLiteral("Hello")) {
    llm::LLMRequest r;
    r.model = model;
    r.messages.push_back({QStringLiteral("user"), text});
    return r;
}

}  // namespace pellix::local::test

namespace pellix::local::test {

// A GGUF header with no metadata and no tensors, then tail: enough for the checks made before
// llama.cpp (bytes after a header without tensors are not looked at).
inline QByteArray minimalGGUF(const QByteArray &tail = {}) {
    // The header is 24 bytes: the magic, the version in 4 bytes, then the tensor count and the
    // metadata count in 8 bytes each.
    const quint32 version = 3;
    const quint64 zero = 0;
    QByteArray bytes("GGUF", 4);
    bytes.append(reinterpret_cast<const char *>(&version), 4);
    bytes.append(reinterpret_cast<const char *>(&zero), 8);
    bytes.append(reinterpret_cast<const char *>(&zero), 8);
    return bytes + tail;
}

// A GGUF header without tensors whose metadata is the architecture and these unsigned 32-bit
// numbers under "<architecture>.<key>".
inline QByteArray ggufWithNumbers(const QByteArray &architecture, const std::vector<std::pair<QByteArray, quint32>> &numbers) {
    QByteArray bytes("GGUF", 4);
    // Writes as many bytes as the argument's type has, so the casts at the calls decide the field
    // widths: 32 bits for the version and type tags, 64 for counts and lengths.
    const auto add = [&bytes](auto value) { bytes.append(reinterpret_cast<const char *>(&value), sizeof value); };
    const auto text = [&](const QByteArray &t) {
        add(quint64(t.size()));
        bytes.append(t);
    };
    add(quint32(3));
    add(quint64(0));
    // One more than the numbers, for the architecture entry written first.
    add(quint64(numbers.size() + 1));
    text("general.architecture");
    // In GGUF, type 8 is a string and type 4, used below, an unsigned 32-bit number. The tag must
    // match the value after it, or a reader loses its place.
    add(quint32(8));
    text(architecture);
    for (const auto &[key, value] : numbers) {
        text(architecture + "." + key);
        add(quint32(4));
        add(value);
    }
    return bytes;
}

// Replaces any earlier contents. The folder must exist. The return type is void because
// ASSERT_TRUE returns without a value.
inline void writeMinimalGGUF(const QString &path, const QByteArray &tail = {}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(minimalGGUF(tail));
}

inline LocalModelEntry testEntry(const QString &id, const QString &fileName,
                                 LocalModelEntry::ModelCategory category = LocalModelEntry::ModelCategory::lightweight) {
    LocalModelEntry e;
    e.id = id;
    e.name = id + QStringLiteral(" model");
    e.fileName = fileName;
    e.huggingFaceRepo = QStringLiteral("test/") + id;
    e.category = category;
    e.licence = QStringLiteral("mit");
    return e;
}

// A models folder in a temporary directory, a catalogue over in-memory settings, and the
// adapter's environment around a scripted or real completion service.
struct AdapterFixture {
    // Declared first and so destroyed last: the folder outlives the manager that works in it.
    QTemporaryDir dir;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<LocalModelCatalog> catalog;
    std::shared_ptr<LocalModelManager> manager;
    std::shared_ptr<FixedDevice> device = std::make_shared<FixedDevice>();
    std::shared_ptr<LocalInferenceGate> gate = LocalInferenceGate::make();
    std::shared_ptr<providers::LocalInferenceLane> lane = std::make_shared<providers::LocalInferenceLane>();

    explicit AdapterFixture(std::vector<LocalModelEntry> standard = {}) {
        catalog = std::make_shared<LocalModelCatalog>(defaults, std::move(standard));
        LocalModelManager::Options o;
        o.catalog = catalog;
        o.modelsDirectory = dir.filePath(QStringLiteral("models"));
        o.legacyDirectory = dir.filePath(QStringLiteral("legacy"));
        o.temporaryDirectory = dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(o.temporaryDirectory);
        o.resumeStore = DownloadResumeStore(dir.filePath(QStringLiteral("resume")));
        manager = std::make_shared<LocalModelManager>(std::move(o));
    }

    LocalModelEnvironment environment(CompletionServiceFactory services) {
        LocalModelEnvironment env;
        env.manager = manager;
        env.gate = gate;
        env.lane = lane;
        env.device = device;
        env.services = std::move(services);
        // A constant seed, so that tests can recognise it in the recorded sampling.
        env.seed = [] { return 42u; };
        return env;
    }

    QString modelPath(const QString &fileName) const { return manager->modelsDirectory() + QLatin1Char('/') + fileName; }
};

}  // namespace pellix::local::test
