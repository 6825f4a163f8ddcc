#pragma once

// The tests' tiny llama model on the real llama.cpp libraries, behind the client factory.
#include "localtestsupport.h"

#include "local/llamalibrary.h"
#include "local/localadaptermakers.h"
#include "peers/llama/llamaserverpeer.h"
#include "providers/llmclientfactory.h"

namespace pellix::local::test {

// The tiny model the llama-server peer generates; empty when it cannot be made.
inline QString tinyModel() {
    QString why;
    const QString server = pellix::test::LlamaServerPeer::findServer(&why);
    if (server.isEmpty()) return {};
    return pellix::test::LlamaServerPeer::ensureTinyModel(server, &why);
}

// The models folder with the tiny model imported, and a factory whose "local" client runs it.
struct TinyModelFixture : AdapterFixture {
    LocalModelEntry entry;
    std::unique_ptr<providers::LLMClientFactory> factory;

    TinyModelFixture() {
        const QString model = tinyModel();
        EXPECT_FALSE(model.isEmpty()) << "the tiny model could not be made; run scripts/bootstrap.sh";
        EXPECT_TRUE(LlamaLibrary::problem().isEmpty()) << LlamaLibrary::problem().toStdString();
        entry = import(model);
    }

    LocalModelEntry import(const QString &file) {
        const auto imported = pellix::test::await(manager->importLocalFile(file));
        EXPECT_TRUE(imported.has_value());
        if (!imported) return {};
        catalog->setContextSize(2048, imported->id);  // the tiny model's own window
        return *imported;
    }

    void makeFactory(LocalModelEnvironment env) {
        providers::LLMClientFactory::Context context;
        context.makers = onDeviceAdapterMakers([env] { return env; });
        factory = std::make_unique<providers::LLMClientFactory>(std::move(context));
    }
};

}  // namespace pellix::local::test
