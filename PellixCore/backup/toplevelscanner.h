#pragma once

#include "backup/bytestreams.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::backup {

// Reads one top-level JSON object (or, where allowed, array) from a source as a stream of
// events, handing each member value and array element over as its raw bytes. It follows
// strings, escapes and bracket depth only: it never parses a value, and every consumer parses
// raw itself through text::readJson with depth 256 and the element's own byte limit. Pulls
// 262144 bytes at a time as views of the source's bytes; memory is one chunk plus a value that
// spans two chunks, the only one copied.
class TopLevelJSONScanner {
public:
    static constexpr qint64 chunkBytes = 262144;

    struct Event {
        enum class Kind { member, arrayStart, element, arrayEnd };
        Kind kind;
        QString key;
        // member and element only: the value's bytes as they stand. An element's bytes are
        // looked at where they lie and stay valid only until the next call to next(): a consumer
        // that keeps them copies them. A member's are its own.
        QByteArray raw;
    };

    using ElementLimit = std::function<qint64(const QString &arrayKey)>;
    using Wanted = std::function<bool(const QString &key)>;

    TopLevelJSONScanner(std::shared_ptr<ByteSource> source, qint64 maxRecordBytes, bool allowRootArray = false,
                        ElementLimit elementLimit = {}, Wanted wanted = {});

    // The value of the root member named key goes to consumer piece by piece as it is read
    // (its limit still applies to the whole), and its event carries no raw bytes: a member of
    // hundreds of megabytes is then never held as text.
    void streamMember(const QString &key, std::function<void(QByteArrayView piece)> consumer) {
        m_streamKey = key;
        m_streamConsumer = std::move(consumer);
    }

    // The next event, nothing once the root is complete. Throws BackupError (or the source's
    // error); after a failure the scanner is not used again.
    std::optional<Event> next();

private:
    bool refill();
    bool atByte();  // a byte at m_pos, refilling when needed
    bool skipWhitespace();
    // inPlace: the bytes may be handed out as a view of the chunk when the value lies in it.
    QByteArray readValue(bool wanted, qint64 limit, bool inPlace,
                         const std::function<void(QByteArrayView)> *consumer = nullptr);
    void openArray(const QString &key);
    QString readMemberName();
    void expect(char byte, const char *description);

    std::shared_ptr<ByteSource> m_source;
    qint64 m_maxRecordBytes;
    ElementLimit m_elementLimit;
    Wanted m_wanted;
    QByteArrayView m_chunk;
    qint64 m_pos = 0;
    bool m_eof = false;
    bool m_started = false;
    bool m_finished = false;
    std::optional<QString> m_openArrayKey;
    bool m_openArrayWanted = true;  // wanted and limit of the open array, asked once
    qint64 m_openArrayLimit = 0;
    bool m_allowRootArray;
    bool m_rootIsArray = false;
    QString m_streamKey;
    std::function<void(QByteArrayView)> m_streamConsumer;
};

}  // namespace pellix::backup
