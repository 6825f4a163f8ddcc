/*
 * Streams a JSON object as text without building it in memory: each call puts out its own
 * punctuation and the encoded value at once. Commas come before a member or element, steered by
 * two flags, so nothing has to be known about what follows. The caller keeps the order, closing an
 * array before the next key and the object last, as no call checks it.
 */
#include "backup/jsonobjectwriter.h"

namespace pellix::backup {

namespace {
constexpr text::JsonWriteOptions backupJson = JSONObjectWriter::options;

QByteArray encoded(const text::Json &value) {
    const std::string text = text::writeCompactJson(value, backupJson);
    return QByteArray(text.data(), qsizetype(text.size()));
}
}  // namespace

JSONObjectWriter::JSONObjectWriter(std::shared_ptr<ByteSink> sink) : m_sink(std::move(sink)) { put(QByteArrayLiteral("{")); }

void JSONObjectWriter::put(QByteArray bytes) {
    m_bytesWritten += bytes.size();
    m_sink->write(bytes);
}

void JSONObjectWriter::writeKey(const QString &key) {
    if (!m_firstMember) put(QByteArrayLiteral(","));
    std::string name;
    const QByteArray utf8 = key.toUtf8();
    // Names get the same escaping options as values.
    text::appendJsonString(name, std::string_view(utf8.constData(), std::size_t(utf8.size())), backupJson);
    put(QByteArray(name.data(), qsizetype(name.size())));
    m_firstMember = false;
    put(QByteArrayLiteral(":"));
}

void JSONObjectWriter::writeMember(const QString &key, const text::Json &value) {
    writeKey(key);
    put(encoded(value));
}

void JSONObjectWriter::beginArray(const QString &key) {
    writeKey(key);
    put(QByteArrayLiteral("["));
    // Reset for each array, as one writer may write several in turn.
    m_firstElement = true;
    m_inArray = true;
}

void JSONObjectWriter::appendElement(const text::Json &row) { appendEncodedElement(encoded(row)); }

// The row goes out as it is, so it must be one complete JSON value.
void JSONObjectWriter::appendEncodedElement(const QByteArray &row) {
    if (!m_firstElement) put(QByteArrayLiteral(","));
    put(row);
    m_firstElement = false;
}

QByteArray JSONObjectWriter::encode(const text::Json &value) { return encoded(value); }

void JSONObjectWriter::endArray() {
    put(QByteArrayLiteral("]"));
    m_inArray = false;
}

void JSONObjectWriter::endObject() { put(QByteArrayLiteral("}")); }

}  // namespace pellix::backup
