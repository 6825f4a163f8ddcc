#include "adapters/sselinereader.h"

namespace pellix::adapters {

namespace {
constexpr QByteArrayView dataPrefix("data: ");
}

SSELineReader::SSELineReader(network::HttpBodyStreamPtr body) : m_body(std::move(body)) {}

std::optional<QByteArrayView> SSELineReader::dataPayload(QByteArrayView line) {
    if (!line.startsWith(dataPrefix)) return std::nullopt;
    return line.sliced(dataPrefix.size());
}

std::optional<QByteArray> SSELineReader::bufferedData() {
    const auto payload = bufferedPayload();
    if (!payload) return std::nullopt;
    return payload->toByteArray();
}

std::optional<QByteArrayView> SSELineReader::bufferedPayload() {
    while (auto line = m_body->bufferedLineView()) {
        if (line->startsWith(dataPrefix)) return line->sliced(dataPrefix.size());
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> SSELineReader::nextData() {
    for (;;) {
        std::optional<QByteArray> line = m_body->bufferedLine();
        if (!line) line = co_await m_body->nextLine();
        if (!line) co_return std::nullopt;
        if (line->startsWith(dataPrefix)) co_return line->sliced(dataPrefix.size());
    }
}

}  // namespace pellix::adapters
