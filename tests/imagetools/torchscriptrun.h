#pragma once
// A script of tests/fixtures/imagetools run under python3-torch on one request, in a folder of
// its own, which then holds weights.safetensors and io.safetensors. Free of libtorch's headers,
// for tests that need only the weights.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace pellix::test {

struct TorchScriptRun {
    QTemporaryDir dir;

    TorchScriptRun(const char *script, nlohmann::json request) {
        request["dir"] = dir.path().toStdString();
        QProcess python;
        python.start(QStringLiteral(PELLIX_TORCH_PYTHON),
                     {QStringLiteral(PELLIX_IMAGETOOLS_FIXTURES "/") + QString::fromLatin1(script)});
        EXPECT_TRUE(python.waitForStarted(10000));
        python.write(QByteArray::fromStdString(request.dump()));
        python.closeWriteChannel();
        const bool finished = python.waitForFinished(300000);
        EXPECT_TRUE(finished && python.exitCode() == 0) << python.readAllStandardError().toStdString();
    }
    QString weights() const { return dir.filePath(QStringLiteral("weights.safetensors")); }
};

}  // namespace pellix::test
