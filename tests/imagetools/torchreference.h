#pragma once

// The networks' PyTorch references (python3-torch): a script of tests/fixtures/imagetools run
// on one request in a folder of its own, which then holds weights.safetensors and io.safetensors.
#include "imagetools/torchscriptrun.h"
#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"

#include <gtest/gtest.h>

#include <QHash>

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellix::test {

struct TorchReference : TorchScriptRun {
    QHash<QString, at::Tensor> io;

    TorchReference(const char *script, nlohmann::json request) : TorchScriptRun(script, std::move(request)) {
        auto file = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("io.safetensors")));
        if (!file) {
            ADD_FAILURE() << "python3 with python3-torch is needed: " << file.error().toStdString();
            return;
        }
        for (const QString &name : (*file)->names()) io.insert(name, neural::toTensor(*(*file)->tensor(name)));
    }
};

inline float maxDifference(const at::Tensor &a, const at::Tensor &b) {
    EXPECT_EQ(a.sizes(), b.sizes());
    if (a.sizes() != b.sizes()) return INFINITY;
    return (a - b).abs().max().item<float>();
}

}  // namespace pellix::test
