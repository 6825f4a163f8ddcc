#pragma once

#include "async/idlereleasingcache.h"
#include "llm/llmclient.h"
#include "local/completionservice.h"
#include "local/devicecompatibility.h"
#include "local/localinferencegate.h"
#include "local/localmodelmanager.h"
#include "providers/localinferencelane.h"

#include <functional>
#include <memory>

namespace pellix::local {

// A model kept loaded between requests. It holds the lane, so no other model loads while it
// lives; when the last holder drops it, the model is unloaded and the lane handed on.
class ResidentModel {
public:
    ResidentModel(std::shared_ptr<CompletionService> service, std::shared_ptr<providers::LocalInferenceLane> lane)
        : m_service(std::move(service)), m_lane(std::move(lane)) {}
    ResidentModel(const ResidentModel &) = delete;
    ResidentModel &operator=(const ResidentModel &) = delete;
    ~ResidentModel();
    CompletionService &service() const { return *m_service; }

private:
    std::shared_ptr<CompletionService> m_service;
    std::shared_ptr<providers::LocalInferenceLane> m_lane;
};

// The loaded models by file and load settings; at most one at a time is kept, since loading
// another releases what is cached first.
using LocalModelCache = async::IdleReleasingCache<std::shared_ptr<ResidentModel>>;

// A cache whose models go after `idle` without a request and when memory runs short.
std::shared_ptr<LocalModelCache> makeLocalModelCache(std::chrono::milliseconds idle,
                                                     std::vector<async::ReleaseTrigger> releaseOn = {},
                                                     async::SleepFunction sleep = {});

// What a GGUF request needs around it. The manager, gate, lane and device are required;
// every adapter of the process shares one set, so one model runs at a time.
struct LocalModelEnvironment {
    std::shared_ptr<LocalModelManager> manager;  // the catalogue is its catalog()
    std::shared_ptr<LocalInferenceGate> gate;
    std::shared_ptr<providers::LocalInferenceLane> lane;
    std::shared_ptr<const DeviceProbe> device;
    CompletionServiceFactory services;  // none: llama.cpp in process
    std::function<quint32()> seed;      // a new random value per request; none: a random one
    int threads = 0;                    // 0: llama.cpp's default
    // Shared by every adapter so a model stays loaded between requests; none: each request
    // loads its model and unloads it at the end.
    std::shared_ptr<LocalModelCache> models;
    // The threads of `services`, stopped and awaited when the application quits.
    std::shared_ptr<CompletionThreads> completions;

    // The live set around the process's manager: the composition root makes it once. Models
    // stay loaded for five minutes after their last request, and go at once when `pressure`
    // (if given) asks for memory.
    static LocalModelEnvironment live(std::shared_ptr<LocalModelManager> manager,
                                      async::ReleaseTrigger pressure = {});
};

// The client of the provider "local": answers a request with a downloaded or imported GGUF
// model run by llama.cpp in this process. Every failure is a Markdown message in the reply;
// the stream never ends with an error, and a cancelled request ends silently.
class LocalModelAdapter final : public llm::LLMClient {
public:
    explicit LocalModelAdapter(LocalModelEnvironment environment);

    QString providerId() const override { return QStringLiteral("local"); }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

    // The temperature and top-p a request samples with.
    static SamplingSettings sampling(const llm::LLMRequest &request, const LocalModelEntry &entry, quint32 seed);
    // The reply text for a llama.cpp failure, chosen by words in its description.
    static QString generationErrorText(const QString &description);

private:
    LocalModelEnvironment m_environment;
};

namespace LocalModelCopy {
QString errorMessage(const QString &title, const QString &message);
QString notDownloaded(const QString &model);
QString fileMissing();
QString insufficientMemory(const QString &name, quint64 required, quint64 installed);
}  // namespace LocalModelCopy

}  // namespace pellix::local
