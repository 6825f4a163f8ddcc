#pragma once

// The networks' PyTorch references (python3-torch): a script of tests/fixtures/imagetools run
// on one request in a folder of its own, which then holds weights.safetensors and io.safetensors.
#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellix::test {

struct TorchReference {
    QTemporaryDir dir;
    QHash<QString, at::Tensor> io;

    TorchReference(const char *script, nlohmann::json request) {
        request["dir"] = dir.path().toStdString();
        QProcess python;
        python.start(QStringLiteral(PELLIX_TORCH_PYTHON),
                     {QStringLiteral(PELLIX_IMAGETOOLS_FIXTURES "/") + QString::fromLatin1(script)});
        EXPECT_TRUE(python.waitForStarted(10000));
        python.write(QByteArray::fromStdString(request.dump()));
        python.closeWriteChannel();
        const bool finished = python.waitForFinished(300000);
        EXPECT_TRUE(finished && python.exitCode() == 0) << python.readAllStandardError().toStdString();
        auto file = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("io.safetensors")));
        if (!file) {
            ADD_FAILURE() << "python3 with python3-torch is needed: " << file.error().toStdString();
            return;
        }
        for (const QString &name : (*file)->names()) io.insert(name, neural::toTensor(*(*file)->tensor(name)));
    }
    QString weights() const { return dir.filePath(QStringLiteral("weights.safetensors")); }
};

inline float maxDifference(const at::Tensor &a, const at::Tensor &b) {
    EXPECT_EQ(a.sizes(), b.sizes());
    if (a.sizes() != b.sizes()) return INFINITY;
    return (a - b).abs().max().item<float>();
}

}  // namespace pellix::test
