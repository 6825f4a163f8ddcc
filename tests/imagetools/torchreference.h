#pragma once

// A PyTorch reference script run on a request, in a folder of its own.
#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace pellix::test {

// The script gets the request (with "dir") on stdin; the folder holds weights.safetensors and
// io.safetensors afterwards.
struct TorchReference {
    QTemporaryDir dir;
    QHash<QString, at::Tensor> io;

    explicit TorchReference(nlohmann::json request, const char *script = "reference.py") {
        request["dir"] = dir.path().toStdString();
        QProcess python;
        python.start(QStringLiteral(PELLIX_TORCH_PYTHON), {QStringLiteral(PELLIX_IMAGETOOLS_FIXTURES "/") + QLatin1String(script)});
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

}  // namespace pellix::test
