#pragma once
// The bodies of the two fuzz targets, shared with the test that replays their seeds.
#include "includedai/aiwire.h"
#include "includedai/plusaiclient.h"
#include "includedai/plusstreamingtransport.h"

#include <cstddef>
#include <cstdint>

namespace pellix::includedai::fuzz {

// Arbitrary bytes through the line framer (the first byte picks the cap) and every line through
// the reply's event reader; the reader must end with a done event or an error, never both.
inline void replyBytes(const uint8_t *data, size_t size) {
    if (size < 1) return;
    PlusLineFramer framer(1 + data[0] % 128);
    int events = 0;
    bool done = false;
    PlusAIReplyReader reader(QStringLiteral("r"), [&](AIStreamEvent event) {
        ++events;
        if (std::holds_alternative<AIStreamDone>(event)) {
            if (done) __builtin_trap();
            done = true;
        }
    });
    bool reading = true;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Pulled in two pieces, so lines cross a piece boundary.
    const qsizetype half = bytes.size() / 2;
    const auto readAtHand = [&] {
        try {
            while (reading) {
                const auto line = framer.next();
                if (!line) break;
                reading = reader.line(*line);
            }
        } catch (const PlusStreamLineTooLong &) {
            reading = false;
        }
    };
    for (const QByteArrayView piece : {bytes.first(half), bytes.sliced(half)}) {
        // The first piece given, the second lent (its bytes outlive the reading).
        if (piece.data() == bytes.data())
            framer.push(piece.toByteArray());
        else
            framer.pushLent(piece);
        readAtHand();
    }
    if (reading) {
        framer.end();
        readAtHand();
        if (reading) reader.end();
    }
    if (done && reader.failure()) __builtin_trap();
}

// Arbitrary bytes as one event's text: where the hand reader of the common shape answers, the
// general reader must read the same text as JSON to the same event.
inline void chunkReaders(const uint8_t *data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto common = AIChunkDTO::readCommon(bytes);
    if (!common) return;
    // It answers for UTF-8 alone.
    if (!bytes.isValidUtf8()) __builtin_trap();
    const auto json = text::readJson(std::string_view(bytes.data(), size_t(bytes.size())));
    if (!json || !json->is_object() || json->contains("error")) __builtin_trap();
    const auto general = AIChunkDTO::fromJson(*json);
    if (!general || !(*general == *common)) __builtin_trap();
}

// Arbitrary bytes as a usage document and as an error answer (the first byte the status, the
// first line the retry-after and request id headers).
inline void usageAndFailure(const uint8_t *data, size_t size) {
    if (size < 2) return;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (const auto json = text::readJson(std::string_view(input.constData(), size_t(input.size()))))
        if (const auto dto = AIUsageDTO::fromJson(*json))
            if (const auto usage = dto->toUsage()) {
                const int used = usage->usedPercent();
                const int left = usage->remainingPercent();
                if (used < 0 || used > 100 || left < 0 || left > 100) __builtin_trap();
                (void)usage->isLow();
                (void)usage->afterReply(AIUsageInfo{usage->inputTokens, usage->outputTokens, 0, usage->usedMicroUsd,
                                                    usage->remainingMicroUsd});
            }
    const qsizetype line = input.indexOf('\n');
    const QByteArray head = line < 0 ? QByteArray() : input.left(line);
    const QByteArray body = line < 0 ? input : input.mid(line + 1);
    const account::PlusHeaders headers{{QStringLiteral("retry-after"), QString::fromUtf8(head)},
                                       {QStringLiteral("x-request-id"), QString::fromUtf8(head.left(8))}};
    const PlusAIFailure failure = PlusAIFailures::fromAnswer(100 + data[0] % 500, headers, body, QStringLiteral("mac-x"));
    const IncludedAIProblem problem = PlusAIFailures::problem(failure);
    if (problem.kind() == IncludedAIProblem::Kind::slowDown && (problem.retryAfterSeconds() < 1 || problem.retryAfterSeconds() > 3600))
        __builtin_trap();
}

}  // namespace pellix::includedai::fuzz
