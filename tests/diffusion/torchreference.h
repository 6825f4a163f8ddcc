#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <nlohmann/json.hpp>

namespace pellix::test {

// What a PyTorch reference script of tests/fixtures/diffusion prints for this input (given on
// its standard input), or null when it could not run.
inline nlohmann::json torchReference(const char *script, const nlohmann::json &input) {
    QProcess python;
    python.start(QStringLiteral(PELLIX_TORCH_PYTHON), {QStringLiteral(PELLIX_DIFFUSION_FIXTURES "/") + QLatin1String(script)});
    if (!python.waitForStarted(10000)) return {};
    python.write(QByteArray::fromStdString(input.dump()));
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return nlohmann::json::parse(python.readAllStandardOutput().toStdString());
}

}  // namespace pellix::test
