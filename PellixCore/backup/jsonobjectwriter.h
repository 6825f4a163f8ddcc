#pragma once

#include "backup/bytestreams.h"
#include "text/json.h"

#include <QString>

#include <memory>

namespace pellix::backup {

// Writes one JSON object member by member and row by row into a sink: compact, keys of every
// object in byte order (text::Json keeps them sorted), "/" not escaped. Each piece is one
// write; a flag changes only after its write succeeded. endObject() does not finish the sink.
class JSONObjectWriter {
public:
    // Writes "{".
    explicit JSONObjectWriter(std::shared_ptr<ByteSink> sink);

    void writeKey(const QString &key);
    void writeMember(const QString &key, const text::Json &value);
    void beginArray(const QString &key);
    void appendElement(const text::Json &row);
    // A row already serialised by the caller (who measured it).
    void appendEncodedElement(const QByteArray &row);
    // How the writer serialises a value.
    static QByteArray encode(const text::Json &value);
    static constexpr text::JsonWriteOptions options{.escapeSlashes = false};
    void endArray();
    void endObject();

    qint64 bytesWritten() const { return m_bytesWritten; }
    bool inArray() const { return m_inArray; }

private:
    void put(QByteArray bytes);

    std::shared_ptr<ByteSink> m_sink;
    bool m_firstMember = true;
    bool m_firstElement = true;
    bool m_inArray = false;
    qint64 m_bytesWritten = 0;
};

}  // namespace pellix::backup
