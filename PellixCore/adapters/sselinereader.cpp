#include "adapters/sselinereader.h"

#include <cstring>

namespace pellix::adapters {

namespace {
constexpr QByteArrayView dataPrefix("data: ");

// Inline, unlike QByteArrayView::startsWith: this runs for every line of a stream.
bool isDataLine(QByteArrayView line) {
    return line.size() >= dataPrefix.size() && std::memcmp(line.data(), dataPrefix.data(), size_t(dataPrefix.size())) == 0;
}
}  // namespace

SSELineReader::SSELineReader(network::HttpBodyStreamPtr body) : m_body(std::move(body)) {}

std::optional<QByteArrayView> SSELineReader::dataPayload(QByteArrayView line) {
    if (!isDataLine(line)) return std::nullopt;
    return line.sliced(dataPrefix.size());
}

std::optional<QByteArray> SSELineReader::bufferedData() {
    const auto payload = bufferedPayload();
    if (!payload) return std::nullopt;
    return payload->toByteArray();
}

std::optional<QByteArrayView> SSELineReader::bufferedPayload() {
    while (auto line = m_body->bufferedLineView()) {
        if (isDataLine(*line)) return line->sliced(dataPrefix.size());
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> SSELineReader::nextData() {
    for (;;) {
        std::optional<QByteArray> line = m_body->bufferedLine();
        if (!line) line = co_await m_body->nextLine();
        if (!line) co_return std::nullopt;
        if (isDataLine(*line)) co_return line->sliced(dataPrefix.size());
    }
}

}  // namespace pellix::adapters
