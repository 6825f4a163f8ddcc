#include "network/httptransport.h"

namespace pellix::network {

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<QByteArray, QByteArray>> fields) {
    for (const auto &f : fields) m_fields.append(f);
}

void HttpHeaders::add(const QByteArray &name, const QByteArray &value) { m_fields.append({name, value}); }

void HttpHeaders::set(const QByteArray &name, const QByteArray &value) {
    remove(name);
    add(name, value);
}

void HttpHeaders::remove(const QByteArray &name) {
    m_fields.removeIf([&](const auto &f) { return f.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::optional<QByteArray> HttpHeaders::value(const QByteArray &name) const {
    for (const auto &f : m_fields)
        if (f.first.compare(name, Qt::CaseInsensitive) == 0) return f.second;
    return std::nullopt;
}

std::optional<QByteArrayView> HttpBodyStream::bufferedLineView() {
    auto line = bufferedLine();
    if (!line) return std::nullopt;
    m_viewedLine = std::move(*line);
    return QByteArrayView(m_viewedLine);
}

QCoro::Task<std::optional<QByteArrayView>> HttpBodyStream::nextChunkView() {
    m_viewedChunk = QByteArray();
    auto chunk = co_await nextChunk();
    if (!chunk) co_return std::nullopt;
    m_viewedChunk = std::move(*chunk);
    co_return QByteArrayView(m_viewedChunk);
}

QCoro::Task<HttpDataReply> HttpTransport::data(HttpRequest request, std::stop_token stop) {
    auto body = co_await bytes(std::move(request), stop);
    HttpDataReply reply;
    reply.response = body->response();
    reply.body = co_await body->readAll();
    co_return reply;
}

}  // namespace pellix::network
