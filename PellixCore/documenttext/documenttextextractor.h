#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <stop_token>

namespace pellix::documenttext {

// Turns one document file into plain text for indexing, or says why it cannot. The format is
// chosen by the lower-cased extension alone; contents are never sniffed. Every reader ends in
// finish(): Unix line ends, no blanks at line edges, at most one empty line in a row. No state:
// safe on any thread.
class DocumentTextExtractor {
public:
    struct Outcome {
        enum class Kind { text, unsupported, unreadable, empty };
        Kind kind = Kind::empty;
        QString payload;  // the text, or the user-facing sentence; empty for `empty`

        static Outcome text(QString t) { return {Kind::text, std::move(t)}; }
        static Outcome unsupported(QString why) { return {Kind::unsupported, std::move(why)}; }
        static Outcome unreadable(QString why) { return {Kind::unreadable, std::move(why)}; }
        static Outcome nothing() { return {Kind::empty, {}}; }
        bool operator==(const Outcome &) const = default;
    };

    // A file (or an .rtfd's text) larger than this is refused unread, whoever asks: the whole
    // file and what it expands to are held in memory.
    static constexpr qint64 maxFileBytes = 25 * 1024 * 1024;
    // A Word archive's main part is decompressed up to this many bytes, whatever the archive
    // claims its size to be; a larger one is refused.
    static constexpr qint64 maxWordXMLBytes = 64 * 1024 * 1024;

    // What one document may cost before it is refused: a reader looks at the stop request and
    // the deadline as it goes (a hostile page or PDF can take minutes otherwise), and a PDF's
    // compressed streams may expand to maxDecodedBytes in all.
    struct Budget {
        std::stop_token stop;
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
        qint64 maxDecodedBytes = 256 * 1024 * 1024;
        // maxSeconds from now.
        static Budget standard(std::stop_token stop = {});
        bool spent() const { return stop.stop_requested() || std::chrono::steady_clock::now() >= deadline; }
        // The sentence of a spent budget.
        QString spentReason() const;
    };
    static constexpr int maxSeconds = 20;
    // Elements inside each other in an HTML page or an e-mail's HTML part; a deeper one is refused.
    static constexpr int maxHTMLDepth = 256;

    static const QSet<QString> &textLikeExtensions();
    static const QSet<QString> &richTextExtensions();
    static const QSet<QString> &officeExtensions();
    static const QSet<QString> &iWorkExtensions();

    // Whether the file's format is handled (iWork documents are not).
    static bool supports(const QString &path);
    // Never throws; reads the whole file (an .rtfd is a folder: its TXT.rtf is read). Only a
    // regular file is read: a pipe or a device is refused without waiting on it.
    static Outcome extract(const QString &path, const Budget &budget = Budget::standard());
    // The same over bytes already read (the name only chooses the format): a reader that
    // also hashes the file, or holds it open by a checked descriptor, reads it once.
    static Outcome extract(const QString &name, const QByteArray &bytes, const Budget &budget = Budget::standard());
    // The finishing step every reader ends in.
    static Outcome finish(const QString &text);
};

}  // namespace pellix::documenttext
