#pragma once

#include "markdown/markdownblock.h"
#include "markdown/richtext.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace pellix::markdown {

// Reply Markdown (with widget blocks and LaTeX formulas) as a flat list of blocks, parsed in
// one go or resumed while the reply streams. Pure functions, safe on any thread.
struct MarkdownBlockParser {
    static std::vector<MarkdownBlock> parse(const QString &text, bool streaming);

    struct StreamResult {
        MarkdownBlocks blocks;                     // the prefix's blocks shared with state
        std::optional<MarkdownStreamState> state;  // none when no scan of the text can be kept
    };
    // Reuses the blocks of resuming's prefix when text is a longer stage of the text it was
    // returned for; reads only the text after the prefix then.
    static StreamResult parseStreaming(const QString &text, std::optional<MarkdownStreamState> resuming);

    // The byte offset of the last line start before which appended text can change nothing.
    static std::optional<qsizetype> lastSafeSplit(QByteArrayView utf8);

    // The link to put on a run, or none: http and https only when the link policy allows them,
    // tel, and mailto keeping only its address and its to, cc, bcc, subject and body fields.
    static std::optional<QUrl> safeURL(const std::optional<QString> &text);
    static RichText strippingUnsafeLinks(const RichText &text);
    static RichText inlineAttributedString(const QString &text);
};

}  // namespace pellix::markdown
