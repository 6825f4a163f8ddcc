/*
 * Decides whether a local model may start, from heat, free memory and the size of the model file.
 * check gathers the readings and passes them to evaluate, which holds the whole decision and reads
 * no file or device itself. Sums and products saturate, so an absurd header yields a huge need and
 * not a small wrapped one.
 */
#include "local/localmodelsafety.h"

#include "local/bytecountformat.h"

#include <QFileInfo>

#include <limits>

namespace pellix::local {

namespace {

constexpr quint64 most = std::numeric_limits<quint64>::max();

// The division tests for overflow before multiplying; b == 0 skips it and gives 0.
quint64 times(quint64 a, quint64 b) { return b != 0 && a > most / b ? most : a * b; }
quint64 plus(quint64 a, quint64 b) { return a > most - b ? most : a + b; }

}  // namespace

// With 32 blocks, 32 heads, 8 KV heads and embedding length 4096, each head has 128, so a token
// takes 32 * 8 * (128 + 128) * 2 = 131072 bytes and 4096 tokens take 512 MiB.
quint64 LocalModelSafety::kvCacheBytes(const GGUFShape &shape, quint64 contextTokens) {
    const quint64 heads = shape.headCount;
    const quint64 kvHeads = shape.headCountKV ? shape.headCountKV : heads;
    const quint64 perHead = heads ? shape.embeddingLength / heads : 0;
    const quint64 key = shape.keyLength ? shape.keyLength : perHead;
    const quint64 value = shape.valueLength ? shape.valueLength : perHead;
    const quint64 perToken = times(times(shape.blockCount, kvHeads), times(plus(key, value), 2));
    return times(perToken, contextTokens);
}

LocalModelSafety::Verdict LocalModelSafety::evaluate(quint64 modelFileBytes, std::optional<quint64> available,
                                                     ThermalState thermal, quint64 kvCacheBytes) {
    // Tested first, so heat refuses even when free memory is unknown.
    if (thermal == ThermalState::critical)
        return Verdict::refuse(QStringLiteral("Device Too Hot"),
                               QStringLiteral("This device is at a critical temperature, so on-device generation is "
                                              "paused to protect it. Let it cool for a few minutes, or use a cloud model "
                                              "for now."));
    // Without a reading there is nothing to compare, so a model of any size is allowed.
    if (!available) return Verdict::allow();
    // Saturating: a file within the margin of the largest count still needs everything.
    const quint64 model = plus(modelFileBytes, kvCacheBytes);
    const quint64 needed = plus(model, memoryMargin);
    if (*available < needed)
        return Verdict::refuse(
            QStringLiteral("Not Enough Free Memory"),
            QStringLiteral("This model needs about **%1** but only **%2** is available to Pellix right now. Close other "
                           "apps and try again, or pick a smaller model in **Settings → Local Models**.")
                .arg(ByteCountFormat::memory(model), ByteCountFormat::memory(*available)));
    return Verdict::allow();
}

LocalModelSafety::Verdict LocalModelSafety::check(const QString &modelPath, const DeviceProbe &probe,
                                                  quint64 contextTokens) {
    const QFileInfo info(modelPath);
    const quint64 size = info.exists() ? quint64(std::max<qint64>(info.size(), 0)) : 0;
    // The header is read only for a non-zero context; without a shape the cache counts as 0.
    const auto shape = contextTokens ? GGUFCheck::shape(modelPath) : std::nullopt;
    return evaluate(size, probe.availableMemoryBytes(), probe.thermalState(),
                    shape ? kvCacheBytes(*shape, contextTokens) : 0);
}

}  // namespace pellix::local
