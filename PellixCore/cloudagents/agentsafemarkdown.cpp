#include "cloudagents/agentsafemarkdown.h"

#include <QTextBoundaryFinder>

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
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QStringView trimBlank(QStringView s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.sliced(a, b - a);
}

// The text as extended grapheme clusters. A cluster of one UTF-16 unit is keyed by that unit, so
// every marker test is one comparison; longer clusters key as 0, which no marker equals.
class Clusters {
public:
    explicit Clusters(QStringView text) : text_(text) {
        bool simple = true;
        for (const QChar c : text)
            if (c.unicode() >= 0x300) {
                simple = false;
                break;
            }
        if (simple) {
            starts_.resize(size_t(text.size()) + 1);
            for (qsizetype i = 0; i <= text.size(); ++i) starts_[size_t(i)] = i;
        } else {
            QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text.data(), text.size());
            starts_.push_back(0);
            for (qsizetype p = f.toNextBoundary(); p > 0; p = f.toNextBoundary()) starts_.push_back(p);
            if (text.isEmpty()) starts_.assign(1, 0);
        }
        n_ = qsizetype(starts_.size()) - 1;
    }
    qsizetype size() const { return n_; }
    char16_t key(qsizetype i) const {
        if (i < 0 || i >= n_) return 0xFFFF;
        const qsizetype a = starts_[size_t(i)];
        return starts_[size_t(i) + 1] - a == 1 ? text_[a].unicode() : 0;
    }
    char32_t first(qsizetype i) const {
        const QStringView c = at(i);
        return c.size() > 1 && c[0].isHighSurrogate() && c[1].isLowSurrogate()
                   ? QChar::surrogateToUcs4(c[0], c[1])
                   : char32_t(c[0].unicode());
    }
    bool isSpace(qsizetype i) const { return QChar::isSpace(first(i)); }
    bool isLetterOrNumber(qsizetype i) const { return QChar::isLetterOrNumber(first(i)); }
    QStringView at(qsizetype i) const { return range(i, i + 1); }
    QStringView range(qsizetype from, qsizetype to) const {
        const qsizetype a = starts_[size_t(from)];
        return text_.sliced(a, starts_[size_t(to)] - a);
    }
    bool startsWith(qsizetype i, QLatin1StringView s) const {
        for (qsizetype k = 0; k < s.size(); ++k)
            if (key(i + k) != char16_t(s[k].unicode())) return false;
        return true;
    }

private:
    QStringView text_;
    std::vector<qsizetype> starts_;
    qsizetype n_ = 0;
};

bool urlStop(char16_t k) { return k == u'<' || k == u'>' || k == u'"' || k == u'\'' || k == u')' || k == u']'; }
bool trailingPunct(char16_t k) {
    return k == u'.' || k == u',' || k == u';' || k == u':' || k == u'!' || k == u'?';
}

bool bareAddressAt(const Clusters &c, qsizetype i) {
    return c.key(i) == u'h' && (c.startsWith(i, QLatin1StringView("http://")) || c.startsWith(i, QLatin1StringView("https://")));
}

// A bare address from i: the scanned run's end and the end without its trailing punctuation.
std::pair<qsizetype, qsizetype> bareAddress(const Clusters &c, qsizetype i) {
    qsizetype end = i;
    while (end < c.size() && !c.isSpace(end) && !urlStop(c.key(end))) ++end;
    qsizetype kept = end;
    while (kept > i && trailingPunct(c.key(kept - 1))) --kept;
    return {end, kept};
}

// For every position, where the next backtick, "](", ")" and line feed are, so that the rules'
// searches to the end of the text are one lookup each.
struct NextMarks {
    std::vector<qsizetype> tick, mid, close, lf;
    explicit NextMarks(const Clusters &c) {
        const qsizetype n = c.size();
        tick.resize(size_t(n) + 1, n);
        mid = close = lf = tick;
        for (qsizetype i = n - 1; i >= 0; --i) {
            const size_t u = size_t(i);
            const char16_t k = c.key(i);
            tick[u] = k == u'`' ? i : tick[u + 1];
            mid[u] = k == u']' && c.key(i + 1) == u'(' ? i : mid[u + 1];
            close[u] = k == u')' ? i : close[u + 1];
            lf[u] = k == u'\n' ? i : lf[u + 1];
        }
    }
    static qsizetype from(const std::vector<qsizetype> &v, qsizetype i) {
        const qsizetype n = qsizetype(v.size()) - 1;
        return i >= n ? n : v[size_t(i)];
    }
};

}  // namespace

namespace AgentSafeMarkdown {

QString clean(const QString &input) {
    QString text = input;
    text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    text.replace(u'\r', u'\n');
    if (text.isEmpty()) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(c);
            out.append(text[++i]);
        } else if (!dropped(c.unicode())) {
            out.append(c);
        }
    }
    return out;
}

QList<AgentMdSpan> inlineSpans(const QString &text) {
    const Clusters c(text);
    const NextMarks next(c);
    const qsizetype n = c.size();
    QList<AgentMdSpan> out;
    QString buffer;
    bool bold = false, italic = false;
    auto flush = [&] {
        if (buffer.isEmpty()) return;
        out.append(AgentMdSpan::plain(buffer, bold, italic, false));
        buffer.clear();
    };
    qsizetype i = 0;
    while (i < n) {
        const char16_t k = c.key(i);
        if (k == u'*' && c.key(i + 1) == u'*') {
            flush();
            bold = !bold;
            i += 2;
            continue;
        }
        if (k == u'`') {
            if (const qsizetype j = NextMarks::from(next.tick, i + 1); j < n) {
                flush();
                out.append(AgentMdSpan::plain(c.range(i + 1, j).toString(), bold, italic, true));
                i = j + 1;
                continue;
            }
        }
        if (k == u'!' && c.key(i + 1) == u'[') {
            const qsizetype p = NextMarks::from(next.mid, i + 2);
            const qsizetype q = p < n ? NextMarks::from(next.close, p + 2) : n;
            if (q < n) {
                const QStringView alt = c.range(i + 2, p);
                buffer += u'[';
                buffer += alt.isEmpty() ? QStringView(u"image") : alt;
                buffer += u']';
                i = q + 1;
                continue;
            }
        }
        if (k == u'[') {
            const qsizetype p = NextMarks::from(next.mid, i + 1);
            const qsizetype q = p < n ? NextMarks::from(next.close, p + 2) : n;
            if (q < n && NextMarks::from(next.lf, i + 1) > q) {
                flush();
                const QString url = trimBlank(c.range(p + 2, q)).toString();
                const QStringView label = c.range(i + 1, p);
                out.append(AgentMdSpan::link(label.trimmed().isEmpty() ? url : label.toString(), url));
                i = q + 1;
                continue;
            }
        }
        if (k == u'*' || k == u'_') {
            const bool hasPrev = i > 0, hasNext = i + 1 < n;
            bool delimiter = (hasPrev && !c.isSpace(i - 1)) || (hasNext && !c.isSpace(i + 1));
            if (k == u'_' && hasPrev && hasNext && c.isLetterOrNumber(i - 1) && c.isLetterOrNumber(i + 1)) delimiter = false;
            if (delimiter) {
                flush();
                italic = !italic;
                ++i;
                continue;
            }
        }
        if (bareAddressAt(c, i)) {
            const auto [end, kept] = bareAddress(c, i);
            flush();
            const QString url = c.range(i, kept).toString();
            out.append(AgentMdSpan::link(url, url));
            i = kept;
            continue;
        }
        buffer += c.at(i);
        ++i;
    }
    flush();
    return out;
}

QList<AgentMdBlock> parse(const QString &input) {
    const QString text = clean(input);
    const QList<QStringView> lines = QStringView(text).split(u'\n');
    QList<AgentMdBlock> out;
    QStringList pending;
    auto block = [&](AgentMdBlock::Kind kind, QList<AgentMdSpan> spans) {
        AgentMdBlock b;
        b.kind = kind;
        b.spans = std::move(spans);
        out.append(std::move(b));
        return &out.back();
    };
    auto flush = [&] {
        if (pending.isEmpty()) return;
        block(AgentMdBlock::Kind::paragraph, inlineSpans(pending.join(u'\n')));
        pending.clear();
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

    for (qsizetype li = 0; li < lines.size(); ++li) {
        const QStringView line = lines[li];
        const QStringView trimmed = trimBlank(line);
        if (isFence(trimmed)) {
            flush();
            QStringList code;
            ++li;
            while (li < lines.size() && !isFence(trimBlank(lines[li]))) code.append(lines[li++].toString());
            block(AgentMdBlock::Kind::code, {})->code = code.join(u'\n');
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
                block(AgentMdBlock::Kind::heading, inlineSpans(rest->trimmed().toString()))->level = int(hashes);
                continue;
            }
        }
        const qsizetype start = indent(line);
        qsizetype digits = start;
        while (digits < line.size() && digits - start < 10 && line[digits] >= u'0' && line[digits] <= u'9') ++digits;
        if (digits > start && digits - start <= 9 && digits < line.size() && (line[digits] == u'.' || line[digits] == u')')) {
            if (const auto rest = afterSpace(line, digits + 1)) {
                flush();
                block(AgentMdBlock::Kind::listItem, inlineSpans(rest->toString()))->number =
                    line.sliced(start, digits - start).toInt();
                continue;
            }
        }
        if (start < line.size() && (line[start] == u'-' || line[start] == u'*' || line[start] == u'+')) {
            if (const auto rest = afterSpace(line, start + 1)) {
                flush();
                block(AgentMdBlock::Kind::listItem, inlineSpans(rest->toString()));
                continue;
            }
        }
        if (trimmed.startsWith(u'>')) {
            flush();
            block(AgentMdBlock::Kind::quote, inlineSpans(trimBlank(trimmed.sliced(1)).toString()));
            continue;
        }
        qsizetype end = line.size();
        while (end > 0 && line[end - 1].isSpace()) --end;
        pending.append(line.first(end).toString());
    }
    flush();
    return out;
}

QStringList hostsIn(const QString &input, int limit) {
    QStringList hosts;
    if (limit <= 0) return hosts;
    const QString text = clean(input);
    const Clusters c(text);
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

}  // namespace AgentSafeMarkdown

}  // namespace pellix::cloudagents
