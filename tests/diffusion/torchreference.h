#pragma once

#include <gtest/gtest.h>

#include <QDir>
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

// The tiny diffusers model (16 × 16 pictures) written into the folder `dir`, which is made;
// false when python3 with python3-torch could not write it.
inline bool writeTinyDiffusersModel(const QString &dir) {
    if (!QDir().mkpath(dir)) return false;
    const nlohmann::json made = torchReference(
        "../imagegen/make_tiny_sd.py",
        {{"dir", dir.toStdString()}, {"prompt", "a red fox"}, {"negative", ""}, {"steps", 2}, {"seed", 1}, {"guidance", 7.5}});
    return made.is_object();
}

}  // namespace pellix::test
