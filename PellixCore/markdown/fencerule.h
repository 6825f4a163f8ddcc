#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <optional>

namespace pellix::markdown::fence {

// One rule for code fences, shared by the widget and math segmenters and the stable-prefix
// scan, and the same as cmark-gfm's at the top level: an opening line has at most three
// spaces, then at least three backticks or tildes (a backtick fence's info string holds no
// backtick); a closing line has at most three spaces, a run of the same character at least as
// long, then only spaces or tabs.
struct Fence {
    char16_t ch = 0;
    qsizetype run = 0;
    bool operator==(const Fence &) const = default;
};

inline char16_t unitAt(QStringView s, qsizetype i) { return s[i].unicode(); }
inline char16_t unitAt(QByteArrayView s, qsizetype i) { return static_cast<uchar>(s[i]); }

template <class View>
qsizetype leadingSpaces(View line) {
    qsizetype i = 0;
    while (i < line.size() && unitAt(line, i) == u' ') ++i;
    return i;
}

template <class View>
std::optional<Fence> openingFence(View line) {
    const qsizetype indent = leadingSpaces(line);
    if (indent > 3 || indent == line.size()) return std::nullopt;
    const char16_t c = unitAt(line, indent);
    if (c != u'`' && c != u'~') return std::nullopt;
    qsizetype end = indent;
    while (end < line.size() && unitAt(line, end) == c) ++end;
    if (end - indent < 3) return std::nullopt;
    if (c == u'`')
        for (qsizetype i = end; i < line.size(); ++i)
            if (unitAt(line, i) == u'`') return std::nullopt;
    return Fence{c, end - indent};
}

template <class View>
bool closesFence(View line, Fence open) {
    const qsizetype indent = leadingSpaces(line);
    if (indent > 3) return false;
    qsizetype end = indent;
    while (end < line.size() && unitAt(line, end) == open.ch) ++end;
    if (end - indent < open.run) return false;
    for (qsizetype i = end; i < line.size(); ++i)
        if (unitAt(line, i) != u' ' && unitAt(line, i) != u'\t') return false;
    return true;
}

}  // namespace pellix::markdown::fence
