/*
 * Answers a chat request with a model that runs on this device. stream() starts serve(), which
 * takes the inference gate, checks the catalogue, the file and the memory, borrows a loaded model
 * from the cache, and forwards the generated pieces as events. The gate's lease covers one
 * request, whereas the lane belongs to a loaded model and is given back only after that model has
 * unloaded. Most refusals are sent as reply text marked as a failure notice, while a cancelled
 * request ends without an error text.
 */
#include "local/localmodeladapter.h"

#include "adapters/adapterstream.h"
#include "async/taskhandle.h"
#include "local/ggufcheck.h"
#include "local/localmodelsafety.h"
#include "async/poolwork.h"
#include "local/texttoolprotocol.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace pellix::local {

namespace LocalModelCopy {

QString errorMessage(const QString &title, const QString &message) {
    return QStringLiteral("⚠️ **") + title + QStringLiteral("**\n\n") + message;
}

QString notDownloaded(const QString &model) {
    return QStringLiteral("The model **") + model +
           QStringLiteral("** is not downloaded on this device.\n\n**To download:**\n1. Go to **Settings → Local "
                          "Models**\n2. Find and download the model\n3. Return here and try again");
}

QString fileMissing() {
    return QStringLiteral("The model file was not found at the expected location. Try re-downloading from **Settings → "
                          "Local Models**.");
}

QString insufficientMemory(const QString &name, quint64 required, quint64 installed) {
    // Divides by 2^30, so 6442450944 bytes read "6.0 GB".
    const auto gb = [](quint64 bytes) { return QString::asprintf("%.1f GB", double(bytes) / 1073741824.0); };
    return QStringLiteral("**") + name + QStringLiteral("** requires ") + gb(required) +
           QStringLiteral(" RAM, but this device only has ") + gb(installed) +
           QStringLiteral(".\n\n**Try a smaller model** like TinyLlama 1.1B or Qwen 3 0.6B.");
}

}  // namespace LocalModelCopy

// A destructor cannot await, so the service and the lane move into a task that outlives this
// object. The lane is released only after unload() completes; releasing it earlier would let the
// next model load while this one still holds its memory.
ResidentModel::~ResidentModel() {
    // Nobody waits for this: the next model gets the lane once this one is gone.
    async::spawnOnMain([service = std::move(m_service), lane = std::move(m_lane)](std::stop_token) -> QCoro::Task<void> {
        auto unloading = service->unload();
        co_await std::move(unloading);
        lane->release();
    });
}

std::shared_ptr<LocalModelCache> makeLocalModelCache(std::chrono::milliseconds idle,
                                                     std::vector<async::ReleaseTrigger> releaseOn,
                                                     async::SleepFunction sleep) {
    LocalModelCache::Options options;
    options.idle = idle;
    options.releaseOn = std::move(releaseOn);
    options.sleep = std::move(sleep);
    options.onRelease = [](std::shared_ptr<ResidentModel>) {};  // dropping the last hold unloads it
    return LocalModelCache::make(std::move(options));
}

// The gate, the lane and the cache are created here and shared by every copy of the environment.
// Requests queue behind one another only if their environments stem from the same call.
LocalModelEnvironment LocalModelEnvironment::live(std::shared_ptr<LocalModelManager> manager,
                                                  async::ReleaseTrigger pressure) {
    LocalModelEnvironment env;
    env.manager = std::move(manager);
    env.gate = LocalInferenceGate::make();
    env.lane = std::make_shared<providers::LocalInferenceLane>();
    env.device = std::make_shared<const LinuxDeviceProbe>();
    env.completions = std::make_shared<CompletionThreads>();
    env.services = llamaCompletionServices(env.completions);
    env.seed = [] { return QRandomGenerator::global()->generate(); };
    std::vector<async::ReleaseTrigger> releaseOn;
    if (pressure) releaseOn.push_back(std::move(pressure));
    env.models = makeLocalModelCache(std::chrono::minutes(5), std::move(releaseOn));
    return env;
}

// Only services, seed and models get a fallback. The manager, gate, lane and device must be set by
// the caller, since serve() uses them without a test.
LocalModelAdapter::LocalModelAdapter(LocalModelEnvironment environment) : m_environment(std::move(environment)) {
    if (!m_environment.services) m_environment.services = llamaCompletionServices();
    if (!m_environment.seed) m_environment.seed = [] { return QRandomGenerator::global()->generate(); };
    // Kept by this adapter's request only, released as soon as it ends.
    if (!m_environment.models) m_environment.models = makeLocalModelCache(std::chrono::milliseconds(0));
}

// Each setting falls back on its own. Presence is tested, not the value, so a requested
// temperature of 0 is kept.
SamplingSettings LocalModelAdapter::sampling(const llm::LLMRequest &request, const LocalModelEntry &entry, quint32 seed) {
    SamplingSettings s;
    const auto &g = request.generation;
    s.temperature = (g && g->temperature) ? float(*g->temperature) : entry.recommendedTemperature();
    s.topP = (g && g->topP) ? float(*g->topP) : 0.95f;
    s.seed = seed;
    return s;
}

// Matches substrings regardless of case, and the order decides: "Failed to allocate context"
// contains both "alloc" and "context" and is reported as out of memory.
QString LocalModelAdapter::generationErrorText(const QString &description) {
    const QString lower = description.toLower();
    const auto has = [&](const char *word) { return lower.contains(QLatin1String(word)); };
    if (has("memory") || has("alloc"))
        return QStringLiteral("⚠️ **Out of Memory**\n\nThe model ran out of memory during inference. This device may not "
                              "have enough RAM for this model.\n\n**Try:**\n1. Close other apps to free memory\n2. Use a "
                              "smaller model (TinyLlama 1.1B, Qwen 3 0.6B)\n3. Restart the app and try again");
    if (has("metal") || has("gpu"))
        return QStringLiteral("⚠️ **GPU Acceleration Error**\n\nMetal GPU acceleration failed. The model will run on CPU "
                              "which may be slow.\n\n*Error: ") + description + QStringLiteral("*");
    if (has("context") || has("token"))
        return QStringLiteral("⚠️ **Context Limit Exceeded**\n\nThe conversation is too long for this model's context "
                              "window. Try starting a new chat or using a shorter message.\n\n*Error: ") +
               description + QStringLiteral("*");
    return QStringLiteral("⚠️ **Local Model Error**\n\nAn error occurred during on-device inference.\n\n**Possible "
                          "fixes:**\n1. Close other apps to free memory\n2. Try re-downloading the model from **Settings → "
                          "Local Models**\n3. Try a different model\n\n*Error: ") + description + QStringLiteral("*");
}

namespace {

llm::LLMEvent textEvent(QString text) {
    llm::LLMEvent e;
    e.tokenDelta = std::move(text);
    return e;
}

// When `exists` is false the other fields keep their defaults, so it must be tested first.
struct FileChecks {
    bool exists = false;
    QString identity;  // changes when the file is replaced or rewritten
    LocalModelSafety::Verdict verdict;
    quint64 installed = 0;
};

// The parameters are taken by value because they must live in the coroutine's frame across its
// suspensions.
QCoro::Task<void> serve(LocalModelEnvironment env, llm::LLMRequest request, adapters::EventSender out,
                        std::stop_token stop) {
    // 1. One local inference at a time, held for the whole request.
    auto admission = env.gate->acquire(stop);
    const std::shared_ptr<LocalInferenceGate::Lease> lease = co_await std::move(admission);
    if (!lease) co_return;
    // A failure written as reply text, marked so nobody keeps it as the model's words.
    const auto refuse = [&](const QString &text) {
        adapters::sendFailureNotice(out, text);
        out.finish();
        // The lease's destructor would do this too; releasing here lets the next request start
        // without waiting for the frame to go.
        lease->release();
    };

    // 2. The model and its file.
    const std::shared_ptr<LocalModelManager> manager = env.manager;
    const auto entry = manager->catalog()->find(request.model);
    // A model unknown to the catalogue gets the same answer as one that is not downloaded.
    if (!entry || !manager->isDownloaded(*entry)) {
        refuse(LocalModelCopy::errorMessage(QStringLiteral("Model Not Downloaded"), LocalModelCopy::notDownloaded(request.model)));
        co_return;
    }
    const std::optional<QString> path = manager->modelFilePath(*entry);

    // 3. The file, the device and the memory, off the main thread.
    const std::shared_ptr<const DeviceProbe> device = env.device;
    const quint32 contextTokens = manager->catalog()->usableContextSize(*entry);
    // Runs on a pool thread, so it captures copies and reports through its return value alone.
    std::function<FileChecks()> examine = [path, device, contextTokens] {
        FileChecks c;
        c.exists = path && QFileInfo(*path).isFile();
        if (!c.exists) return c;
        struct stat st {};
        // If stat fails the identity stays empty, and the cache key then rests on the path and the
        // settings.
        if (::stat(QFile::encodeName(*path).constData(), &st) == 0)
            c.identity = QStringLiteral("%1:%2:%3:%4.%5")
                             .arg(quint64(st.st_dev))
                             .arg(quint64(st.st_ino))
                             .arg(qint64(st.st_size))
                             .arg(qint64(st.st_mtim.tv_sec))
                             .arg(qint64(st.st_mtim.tv_nsec));
        c.verdict = LocalModelSafety::check(*path, *device, contextTokens);
        c.installed = device->physicalRAMBytes();
        return c;
    };
    auto examined = async::onPool<FileChecks>(std::move(examine));
    const FileChecks checks = co_await std::move(examined);
    // Returning without a release is enough here, as the lease frees the slot when it is
    // destroyed.
    if (stop.stop_requested()) co_return;
    if (!checks.exists) {
        refuse(LocalModelCopy::errorMessage(QStringLiteral("Model File Missing"), LocalModelCopy::fileMissing()));
        co_return;
    }
    if (!checks.verdict.ok) {
        refuse(LocalModelCopy::errorMessage(checks.verdict.title, checks.verdict.body));
        co_return;
    }
    if (checks.installed < entry->minRAMBytes()) {
        refuse(LocalModelCopy::errorMessage(QStringLiteral("Insufficient Memory"),
                                            LocalModelCopy::insufficientMemory(entry->name, entry->minRAMBytes(), checks.installed)));
        co_return;
    }

    // 4-6. The context size (within the catalogue's range); the model, loaded unless it is
    // still resident from an earlier request. Before a load the file is read as GGUF (llama.cpp
    // never sees a file that fails); then a model kept for another file, another version of
    // this file or other settings is released, and the lane frees once it is gone.
    LoadConfiguration config;
    config.contextSize = contextTokens;
    config.threads = env.threads;
    // Holds what would need a fresh load if it changed. For /m/a.gguf with identity 1:2:3:4.5,
    // context 4096, batch 512, 0 threads and no GPU it is "/m/a.gguf|1:2:3:4.5|4096/512/0/0".
    // Sampling settings are absent because they go with each completion.
    const QString key = QStringLiteral("%1|%2|%3/%4/%5/%6")
                            .arg(*path, checks.identity)
                            .arg(config.contextSize)
                            .arg(config.batchSize)
                            .arg(config.threads)
                            .arg(config.gpuOffload ? 1 : 0);
    const std::shared_ptr<LocalModelCache> models = env.models;
    // The loader itself does not keep the cache alive.
    const std::weak_ptr<LocalModelCache> weakModels = models;
    // Shared ownership lets the loader report its reason without referring to this coroutine's
    // frame.
    const auto unsound = std::make_shared<std::optional<QString>>();
    LocalModelCache::Loader load = [weakModels, lane = env.lane, services = env.services, path = *path, config, stop,
                                    unsound]() -> QCoro::Task<std::optional<std::shared_ptr<ResidentModel>>> {
        std::function<std::optional<QString>()> read = [path] { return GGUFCheck::problem(path); };
        auto reading = async::onPool<std::optional<QString>>(std::move(read));
        *unsound = co_await std::move(reading);
        // Both cases return nothing; the caller tells them apart by `unsound`.
        if (*unsound || stop.stop_requested()) co_return std::nullopt;
        // This must come before waiting for the lane: a resident model holds the lane until it has
        // unloaded, so waiting first would wait on a model the cache still keeps.
        if (auto cache = weakModels.lock()) cache->releaseNow();
        auto laneTurn = lane->acquire(stop);
        const bool granted = co_await std::move(laneTurn);
        if (!granted) co_return std::nullopt;
        // From here the resident model owns the lane's turn, and its destructor gives it back.
        co_return std::make_shared<ResidentModel>(services(path, config), lane);
    };
    auto lending = models->lend(key, std::move(load));
    std::optional<LocalModelCache::Loan> loan = co_await std::move(lending);
    if (!loan && *unsound && !stop.stop_requested()) {
        refuse(LocalModelAdapter::generationErrorText(**unsound));
        co_return;
    }
    if (!loan) {
        lease->release();
        co_return;
    }
    // Ends the loan, after which `service` must not be used. It therefore runs once `pieces` has
    // been dropped.
    const auto cleanUp = [&] { loan.reset(); };
    CompletionService &service = loan->value()->service();

    // 7-8. Lay out the chat, start.
    const bool toolMode = request.tools && !request.tools->empty();
    const std::optional<qint64> maxTokens = request.generation ? request.generation->maxTokens : std::nullopt;
    async::AsyncStream<CompletionPiece> pieces =
        service.complete(TextToolProtocol::chat(request), LocalModelAdapter::sampling(request, *entry, env.seed()));

    // 9. Read the pieces.
    QString buffer;
    // Counts pieces that carry text, and serves as the token count for the limit and the final
    // usage.
    qint64 read = 0;
    TokenUsage usage;
    bool ranOut = false;  // llama.cpp ended the reply itself
    std::optional<QString> failure;
    try {
        for (;;) {
            std::optional<CompletionPiece> piece = co_await pieces.next(stop);
            // The stream ends the same way on a stop and at the natural end, so the stop token
            // decides which it was.
            if (!piece) {
                ranOut = !stop.stop_requested();
                break;
            }
            if (stop.stop_requested()) break;
            // Read before the empty-text test, because usage can arrive on a piece without text.
            if (piece->usage) usage = *piece->usage;
            if (piece->text.isEmpty()) continue;
            // With tools offered, text is held back until the end: a tool call is recognised from
            // the whole reply, and text already sent could not be withdrawn.
            if (toolMode) buffer += piece->text;
            else out.send(textEvent(piece->text));
            ++read;
            // With a limit of 3, the third piece is still delivered and then the loop ends, with
            // `ranOut` false.
            if (maxTokens && read >= *maxTokens) break;
        }
    } catch (const CompletionError &e) {
        failure = e.description();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    pieces = {};  // stops what still generates

    // 10. Errors of llama.cpp: silent when cancelled.
    if (failure) {
        // The loan goes back before the lease, so the next request does not start while this one
        // still borrows the model.
        cleanUp();
        if (stop.stop_requested()) {
            out.finish();
            lease->release();
        } else {
            refuse(LocalModelAdapter::generationErrorText(*failure));
        }
        co_return;
    }
    if (toolMode) {
        // A reply that is no tool call goes out as one text event.
        if (auto calls = TextToolProtocol::recognise(buffer)) {
            llm::LLMEvent e;
            e.extra().toolCalls = std::move(*calls);
            out.send(std::move(e));
        } else if (!buffer.isEmpty()) {
            out.send(textEvent(buffer));
        }
    }
    // A reply stopped midway without an error gets here too and is closed with the counts so far.
    llm::LLMEvent stopEvent;
    stopEvent.isStop = true;
    // If the model ended the reply, the larger count wins: 12 reported and 10 pieces read give 12,
    // and with 30 prompt tokens a total of 42. If the limit or a stop ended it, only the 10 pieces
    // read count.
    const qint64 completion = ranOut ? std::max(usage.completionTokens, read) : read;
    stopEvent.extra().promptTokens = usage.promptTokens;
    stopEvent.extra().completionTokens = completion;
    stopEvent.extra().totalTokens = usage.promptTokens + completion;
    out.send(std::move(stopEvent));
    out.finish();
    cleanUp();
    lease->release();
}

}  // namespace

// The producer gets its own copies of the environment and the request, so it does not depend on
// this adapter staying alive.
async::AsyncStream<llm::LLMEvent> LocalModelAdapter::stream(const llm::LLMRequest &request, const QString &) {
    LocalModelEnvironment env = m_environment;
    return adapters::startProducer([env, request](adapters::EventSender out, std::stop_token stop) {
        return serve(env, request, std::move(out), stop);
    });
}

}  // namespace pellix::local
