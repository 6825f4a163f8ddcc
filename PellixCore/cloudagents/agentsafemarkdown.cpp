#include "cloudagents/agentsafemarkdown.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace pellix::cloudagents {

using markdown::AgentLinkPolicy;

AgentMdSpan AgentMdSpan::plain(QString text, bool bold, bool italic, bool code) {
    AgentMdSpan s;
    s.text = std::move(text);
    s.bold = bold;
    s.italic = italic;
    s.code = code;
    return s;
}

AgentMdSpan AgentMdSpan::link(QString label, QString url) {
    AgentMdSpan s;
    s.kind = Kind::link;
    const AgentLinkPolicy::Verdict v = AgentLinkPolicy::classify(url);
    s.text = std::move(label);
    s.url = std::move(url);
    s.tappable = v.tappable;
    s.host = v.host;
    return s;
}

namespace {

bool dropped(char32_t c) {
    return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || c == 0x7F || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Spaces and tabs: the space separators and the tab, no line breaks.
bool isBlank(QChar c) {
    return c.unicode() < 0x80 ? c == u' ' || c == u'\t' : c.category() == QChar::Separator_Space;
}

QStringView trimBlank(QStringView s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.sliced(a, b - a);
}

// Below U+0300 the units are taken as the clusters: the one pair there that joins, CR LF, is an
// LF once the text is clean.
bool unitsAreClusters(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x300) return false;
    return true;
}

// The clusters of such text: one unit each, no table needed.
class Units {
public:
    explicit Units(QStringView text) : text_(text) {}
    qsizetype size() const { return text_.size(); }
    char16_t key(qsizetype i) const { return i < 0 || i >= text_.size() ? 0xFFFF : text_[i].unicode(); }
    char32_t first(qsizetype i) const { return text_[i].unicode(); }
    bool isSpace(qsizetype i) const { return QChar::isSpace(first(i)); }
    bool isLetterOrNumber(qsizetype i) const { return QChar::isLetterOrNumber(first(i)); }
    QStringView range(qsizetype from, qsizetype to) const { return text_.sliced(from, to - from); }

private:
    QStringView text_;
};

// Any other text as extended grapheme clusters. A cluster of one UTF-16 unit is keyed by that unit, so
// every marker test is one comparison; longer clusters key as 0, which no marker equals.
class Clusters {
public:
    explicit Clusters(QStringView text) : text_(text) {
        QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text.data(), text.size());
        starts_.push_back(0);
        for (qsizetype p = f.toNextBoundary(); p > 0; p = f.toNextBoundary()) starts_.push_back(p);
        if (text.isEmpty()) starts_.assign(1, 0);
        n_ = qsizetype(starts_.size()) - 1;
    }
    qsizetype size() const { return n_; }
    char16_t key(qsizetype i) const {
        if (i < 0 || i >= n_) return 0xFFFF;
        const qsizetype a = starts_[size_t(i)];
        return starts_[size_t(i) + 1] - a == 1 ? text_[a].unicode() : 0;
    }
    char32_t first(qsizetype i) const {
        const QStringView c = range(i, i + 1);
        return c.size() > 1 && c[0].isHighSurrogate() && c[1].isLowSurrogate()
                   ? QChar::surrogateToUcs4(c[0], c[1])
                   : char32_t(c[0].unicode());
    }
    bool isSpace(qsizetype i) const { return QChar::isSpace(first(i)); }
    bool isLetterOrNumber(qsizetype i) const { return QChar::isLetterOrNumber(first(i)); }
    QStringView range(qsizetype from, qsizetype to) const {
        const qsizetype a = starts_[size_t(from)];
        return text_.sliced(a, starts_[size_t(to)] - a);
    }

private:
    QStringView text_;
    std::vector<qsizetype> starts_;
    qsizetype n_ = 0;
};

template <class C>
bool startsWith(const C &c, qsizetype i, QLatin1StringView s) {
    for (qsizetype k = 0; k < s.size(); ++k)
        if (c.key(i + k) != char16_t(s[k].unicode())) return false;
    return true;
}

bool urlStop(char16_t k) { return k == u'<' || k == u'>' || k == u'"' || k == u'\'' || k == u')' || k == u']'; }
bool trailingPunct(char16_t k) {
    return k == u'.' || k == u',' || k == u';' || k == u':' || k == u'!' || k == u'?';
}

template <class C>
bool bareAddressAt(const C &c, qsizetype i) {
    return c.key(i) == u'h' && (startsWith(c, i, QLatin1StringView("http://")) || startsWith(c, i, QLatin1StringView("https://")));
}

// A bare address from i: the scanned run's end and the end without its trailing punctuation.
template <class C>
std::pair<qsizetype, qsizetype> bareAddress(const C &c, qsizetype i) {
    qsizetype end = i;
    while (end < c.size() && !c.isSpace(end) && !urlStop(c.key(end))) ++end;
    qsizetype kept = end;
    while (kept > i && trailingPunct(c.key(kept - 1))) --kept;
    return {end, kept};
}

// Where the next mark (one cluster, or `second` after it) is from a position on. The rules ask
// from positions that never go back, so the last answer stands until a query passes it and every
// cluster is looked at about once: "[[[[" stays linear without a table per position.
template <class C>
class NextMark {
public:
    NextMark(const C &c, char16_t mark, char16_t second = 0) : c_(c), mark_(mark), second_(second) {}
    qsizetype from(qsizetype f) {
        const qsizetype n = c_.size();
        if (f >= n) return n;
        // No mark in [from_, at_): any f in that span has the same answer.
        if (f >= from_ && f <= at_) return at_;
        qsizetype j = f;
        while (j < n && !(c_.key(j) == mark_ && (second_ == 0 || c_.key(j + 1) == second_))) ++j;
        from_ = f;
        at_ = j;
        return j;
    }

private:
    const C &c_;
    char16_t mark_, second_;
    qsizetype from_ = 0, at_ = -1;
};

// The inline rules over clusters. The next plain span's text is what was put in `buffer`, then the
// clusters [run, i) of the source, copied only when the span is made.
template <class C>
QList<AgentMdSpan> spansOf(const C &c) {
    const qsizetype n = c.size();
    NextMark<C> tick(c, u'`'), mid(c, u']', u'('), close(c, u')'), lf(c, u'\n');
    QList<AgentMdSpan> out;
    QString buffer;
    qsizetype run = 0;
    bool bold = false, italic = false;
    auto flush = [&](qsizetype i) {
        if (buffer.isEmpty()) {
            if (i > run) out.append(AgentMdSpan::plain(c.range(run, i).toString(), bold, italic, false));
        } else {
            if (i > run) buffer += c.range(run, i);
            out.append(AgentMdSpan::plain(std::move(buffer), bold, italic, false));
            buffer = QString();
        }
    };
    qsizetype i = 0;
    while (i < n) {
        const char16_t k = c.key(i);
        if (k != u'*' && k != u'`' && k != u'!' && k != u'[' && k != u'_' && k != u'h') {
            ++i;
            continue;
        }
        if (k == u'*' && c.key(i + 1) == u'*') {
            flush(i);
            bold = !bold;
            run = i += 2;
            continue;
        }
        if (k == u'`') {
            if (const qsizetype j = tick.from(i + 1); j < n) {
                flush(i);
                out.append(AgentMdSpan::plain(c.range(i + 1, j).toString(), bold, italic, true));
                run = i = j + 1;
                continue;
            }
        }
        if (k == u'!' && c.key(i + 1) == u'[') {
            const qsizetype p = mid.from(i + 2);
            const qsizetype q = p < n ? close.from(p + 2) : n;
            if (q < n) {
                const QStringView alt = c.range(i + 2, p);
                if (i > run) buffer += c.range(run, i);
                buffer += u'[';
                buffer += alt.isEmpty() ? QStringView(u"image") : alt;
                buffer += u']';
                run = i = q + 1;
                continue;
            }
        }
        if (k == u'[') {
            const qsizetype p = mid.from(i + 1);
            const qsizetype q = p < n ? close.from(p + 2) : n;
            if (q < n && lf.from(i + 1) > q) {
                flush(i);
                const QString url = trimBlank(c.range(p + 2, q)).toString();
                const QStringView label = c.range(i + 1, p);
                out.append(AgentMdSpan::link(label.trimmed().isEmpty() ? url : label.toString(), url));
                run = i = q + 1;
                continue;
            }
        }
        if (k == u'*' || k == u'_') {
            const bool hasPrev = i > 0, hasNext = i + 1 < n;
            bool delimiter = (hasPrev && !c.isSpace(i - 1)) || (hasNext && !c.isSpace(i + 1));
            if (k == u'_' && hasPrev && hasNext && c.isLetterOrNumber(i - 1) && c.isLetterOrNumber(i + 1)) delimiter = false;
            if (delimiter) {
                flush(i);
                italic = !italic;
                run = ++i;
                continue;
            }
        }
        if (bareAddressAt(c, i)) {
            const auto [end, kept] = bareAddress(c, i);
            flush(i);
            const QString url = c.range(i, kept).toString();
            out.append(AgentMdSpan::link(url, url));
            run = i = kept;
            continue;
        }
        ++i;
    }
    flush(n);
    return out;
}

QList<AgentMdSpan> spansOf(QStringView text) {
    return unitsAreClusters(text) ? spansOf(Units(text)) : spansOf(Clusters(text));
}

template <class C>
QStringList hostsWith(const C &c, int limit) {
    QStringList hosts;
    qsizetype i = 0;
    while (i < c.size() && hosts.size() < limit) {
        if (!bareAddressAt(c, i)) {
            ++i;
            continue;
        }
        const auto [end, kept] = bareAddress(c, i);
        const AgentLinkPolicy::Verdict v = AgentLinkPolicy::classify(c.range(i, kept).toString());
        if (v.host && !hosts.contains(*v.host)) hosts.append(*v.host);
        i = qMax(end, i + 1);
    }
    return hosts;
}

}  // namespace

namespace AgentSafeMarkdown {

// One pass: a CR or CR LF becomes LF, the dropped characters go. Text with neither is shared.
QString clean(const QString &input) {
    const qsizetype n = input.size();
    const char16_t *s = reinterpret_cast<const char16_t *>(input.constData());
    // Most text is printable ASCII: one comparison for it.
    auto changes = [](char16_t c) { return c < 0x20 ? c != u'\t' && c != u'\n' : c >= 0x7F && dropped(c); };
    qsizetype i = 0;
    while (i < n && !changes(s[i])) ++i;
    if (i == n) return input;
    QString out(n, Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    std::copy(s, s + i, d);
    qsizetype w = i;
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (c == u'\r') {
            d[w++] = u'\n';
            if (i + 1 < n && s[i + 1] == u'\n') ++i;
        } else if (!changes(c)) {
            d[w++] = c;
        }
    }
    out.truncate(w);
    return out;
}

QList<AgentMdSpan> inlineSpans(const QString &text) { return spansOf(QStringView(text)); }

QList<AgentMdBlock> parse(const QString &input) {
    const QString text = clean(input);
    const QStringView all(text);
    QList<AgentMdBlock> out;
    // The paragraph being gathered: its lines, each without its trailing white space, joined.
    QString pending;
    qsizetype pendingLines = 0;
    auto block = [&](AgentMdBlock::Kind kind, QList<AgentMdSpan> spans) {
        AgentMdBlock b;
        b.kind = kind;
        b.spans = std::move(spans);
        out.append(std::move(b));
        return &out.back();
    };
    auto flush = [&] {
        if (pendingLines == 0) return;
        block(AgentMdBlock::Kind::paragraph, spansOf(QStringView(pending)));
        pending.truncate(0);
        pendingLines = 0;
    };
    auto isFence = [](QStringView trimmed) { return trimmed.startsWith(u"```"); };
    // Leading spaces and tabs skipped; the position after them.
    auto indent = [](QStringView line) {
        qsizetype i = 0;
        while (i < line.size() && isBlank(line[i])) ++i;
        return i;
    };
    // After a marker at `from`: at least one whitespace character, then the rest.
    auto afterSpace = [](QStringView line, qsizetype from) -> std::optional<QStringView> {
        qsizetype i = from;
        while (i < line.size() && line[i].isSpace()) ++i;
        if (i == from) return std::nullopt;
        return line.sliced(i);
    };
    // The lines between line feeds, the last one after the last line feed (so "" is one line).
    qsizetype next = 0;
    auto more = [&] { return next <= all.size(); };
    auto take = [&] {
        qsizetype end = all.indexOf(u'\n', next);
        if (end < 0) end = all.size();
        const QStringView line = all.sliced(next, end - next);
        next = end + 1;
        return line;
    };

    while (more()) {
        const QStringView line = take();
        const QStringView trimmed = trimBlank(line);
        if (isFence(trimmed)) {
            flush();
            // The code is the source from its first line to its last, line feeds and all.
            const qsizetype from = next;
            qsizetype to = from;
            while (more()) {
                const QStringView l = take();
                if (isFence(trimBlank(l))) break;
                to = l.data() + l.size() - all.data();
            }
            block(AgentMdBlock::Kind::code, {})->code = to > from ? all.sliced(from, to - from).toString() : QString();
            continue;
        }
        if (trimmed.isEmpty()) {
            flush();
            continue;
        }
        qsizetype hashes = 0;
        while (hashes < trimmed.size() && trimmed[hashes] == u'#') ++hashes;
        if (hashes >= 1 && hashes <= 6) {
            if (const auto rest = afterSpace(trimmed, hashes)) {
                flush();
                block(AgentMdBlock::Kind::heading, spansOf(rest->trimmed()))->level = int(hashes);
                continue;
            }
        }
        const qsizetype start = indent(line);
        qsizetype digits = start;
        while (digits < line.size() && digits - start < 10 && line[digits] >= u'0' && line[digits] <= u'9') ++digits;
        if (digits > start && digits - start <= 9 && digits < line.size() && (line[digits] == u'.' || line[digits] == u')')) {
            if (const auto rest = afterSpace(line, digits + 1)) {
                flush();
                block(AgentMdBlock::Kind::listItem, spansOf(*rest))->number = line.sliced(start, digits - start).toInt();
                continue;
            }
        }
        if (start < line.size() && (line[start] == u'-' || line[start] == u'*' || line[start] == u'+')) {
            if (const auto rest = afterSpace(line, start + 1)) {
                flush();
                block(AgentMdBlock::Kind::listItem, spansOf(*rest));
                continue;
            }
        }
        if (trimmed.startsWith(u'>')) {
            flush();
            block(AgentMdBlock::Kind::quote, spansOf(trimBlank(trimmed.sliced(1))));
            continue;
        }
        qsizetype end = line.size();
        while (end > 0 && line[end - 1].isSpace()) --end;
        if (pendingLines++ > 0) pending += u'\n';
        pending += line.first(end);
    }
    flush();
    return out;
}

QStringList hostsIn(const QString &input, int limit) {
    if (limit <= 0) return {};
    const QString text = clean(input);
    return unitsAreClusters(text) ? hostsWith(Units(text), limit) : hostsWith(Clusters(text), limit);
}

}  // namespace AgentSafeMarkdown

}  // namespace pellix::cloudagents
