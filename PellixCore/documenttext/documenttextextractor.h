#pragma once

#include <QSet>
#include <QString>

namespace pellix::documenttext {

// Turns one document file into plain text for indexing, or says why it cannot. The format is
// chosen by the lower-cased extension alone; contents are never sniffed. Every reader ends in
// finish(): Unix line ends, no blanks at line edges, at most one empty line in a row. No state:
// safe on any thread. Callers bound the file size.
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

    static const QSet<QString> &textLikeExtensions();
    static const QSet<QString> &richTextExtensions();
    static const QSet<QString> &officeExtensions();
    static const QSet<QString> &iWorkExtensions();

    // Whether the file's format is handled (iWork documents are not).
    static bool supports(const QString &path);
    // Never throws; reads the whole file.
    static Outcome extract(const QString &path);
    // The finishing step every reader ends in.
    static Outcome finish(const QString &text);
};

}  // namespace pellix::documenttext
