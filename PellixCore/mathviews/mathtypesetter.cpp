/*
 * Takes a LaTeX string through trimming and rewriting, limit checks, layout by the engine and
 * caching, and hands back a drawable image with its line metrics. typeset drives these steps,
 * while parses runs the first two and then only asks the engine to build a list. Two caches share
 * one mutex: one maps raw text to its rewritten form or a refusal, the other maps a full key to a
 * layout or a failure. The lock covers lookups and inserts, not the rewriting or the layout.
 * Pixels are made later, when MathImage draws or renders on the main thread.
 */
#include "mathtypesetter.h"

#include "mathengine/mtgraphicscontext.h"
#include "mathengine/mtmathlistbuilder.h"
#include "mathengine/mtmathuilabel.h"

#include <QCache>
#include <QCoreApplication>
#include <QMutex>
#include <QPainter>
#include <QRegularExpression>
#include <QThread>

#include <cmath>
#include <functional>
#include <string_view>

namespace pellix::mathviews {

using namespace mathengine;

namespace {

// Also false while no application object exists, so draw and render produce nothing that early.
bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Lets the cache hold a failure: a missing key gives a null pointer, a failed layout gives a Box
// with no value.
struct Box {
    std::optional<TypesetMath> value;
};

// What normalising and checking made of a reply's text: none when it is refused.
struct Prepared {
    std::optional<QString> text;
};

// Entries are inserted at QCache's default cost of 1, so cacheLimit is a count of entries and the
// least recently used go first. A lookup reorders entries, so reading needs the lock too.
struct Cache {
    QMutex lock;
    QCache<QString, Box> entries{MathTypesetter::cacheLimit};
    // By the raw text, so that a hit does not normalise again (both steps are pure).
    QCache<QString, Prepared> prepared{MathTypesetter::cacheLimit};
};

Cache &cache() {
    static Cache c;
    return c;
}

// Counts runs of layOut, failed ones included; a cache hit leaves it unchanged.
int g_typesetCount = 0;

// The normalising steps' patterns, made once: normalise runs before every cache miss and for speech.
struct Wrapper {
    QString begin, end;
};

struct Rename {
    QString from, to;
};

struct Command {
    // The brace is part of the match, so "\tag{" does not match "\tag*{" and each needs its own
    // entry.
    QString head;  // backslash, name, opening brace
    std::function<QString(const QString &)> rewrite;
};

struct Patterns {
    std::vector<Wrapper> wrappers;
    std::vector<Rename> renames;  // begin and end of each environment, in order
    std::vector<Rename> replacements;
    QString dots = QStringLiteral("\\dots");
    // The lookahead leaves longer command names alone: "\dots+" becomes "\ldots+", while "\dotsb"
    // stays.
    QRegularExpression dotsPattern{QStringLiteral("\\\\dots(?![A-Za-z])")};
    std::vector<Command> commands;
};

const Patterns &patterns() {
    static const Patterns p = [] {
        Patterns out;
        for (const auto *name : {"equation*", "equation", "displaymath"}) {
            const QString n = QString::fromLatin1(name);
            out.wrappers.push_back({QStringLiteral("\\begin{") + n + u'}', QStringLiteral("\\end{") + n + u'}'});
        }
        const auto rename = [&](const char *from, const char *to) {
            const QString f = QString::fromLatin1(from), t = QString::fromLatin1(to);
            // Both braces are in the strings, so renaming "align" cannot touch "align*" or an
            // existing "aligned".
            out.renames.push_back({QStringLiteral("\\begin{") + f + u'}', QStringLiteral("\\begin{") + t + u'}'});
            out.renames.push_back({QStringLiteral("\\end{") + f + u'}', QStringLiteral("\\end{") + t + u'}'});
        };
        // eqnarray is the engine's own (three columns); only its starred form is renamed.
        for (const auto *name : {"align*", "align", "flalign*", "flalign"}) rename(name, "aligned");
        rename("eqnarray*", "eqnarray");
        for (const auto *name : {"gather*", "gather", "multline*", "multline"}) rename(name, "gathered");
        // Where an entry ends in a brace only the head is swapped, and the argument keeps its own
        // closing brace: "\operatorname{sgn}" becomes "\mathrm{sgn}".
        for (const auto &[from, to] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"\\operatorname*{", "\\mathrm{"},
                 {"\\operatorname{", "\\mathrm{"},
                 {"\\varnothing", "\\emptyset"},
                 {"\\lVert", "\\|"},
                 {"\\rVert", "\\|"},
                 {"\\mathscr{", "\\mathcal{"},
                 {"\\bmod", "\\mathrm{mod}"},
             })
            out.replacements.push_back({QString::fromLatin1(from), QString::fromLatin1(to)});
        // drop removes the argument with its command; keep removes just the command and its
        // braces, so "\boxed{x+1}" becomes "x+1".
        const auto drop = [](const QString &) { return QString(); };
        const auto keep = [](const QString &a) { return a; };
        const std::pair<const char *, std::function<QString(const QString &)>> commands[] = {
            {"tag", drop},
            {"tag*", drop},
            {"label", drop},
            {"boxed", keep},
            {"mathop", keep},
            {"substack", [](const QString &a) { return QStringLiteral("\\begin{matrix}") + a + QStringLiteral("\\end{matrix}"); }},
            {"pmod", [](const QString &a) { return QStringLiteral("\\;(\\mathrm{mod}\\;") + a + u')'; }},
            {"xrightarrow", [](const QString &a) { return QStringLiteral("\\overset{") + a + QStringLiteral("}{\\longrightarrow}"); }},
            {"xleftarrow", [](const QString &a) { return QStringLiteral("\\overset{") + a + QStringLiteral("}{\\longleftarrow}"); }},
        };
        for (const auto &[name, rewrite] : commands)
            out.commands.push_back({u'\\' + QString::fromLatin1(name) + u'{', rewrite});
        return out;
    }();
    return p;
}

// Whether any step can apply: every pattern is a backslash and a command name starting with one
// of these, matched as plain text (a line break's second backslash counts). Most formulas have none.
bool mayNeedRewriting(QStringView text) {
    // Must hold a prefix of every command in patterns(). One added there but not here would go
    // unrewritten whenever nothing else in the formula matches. Starred forms are covered by their
    // plain names.
    static constexpr std::string_view names[] = {
        "begin", "end",  "operatorname", "varnothing", "lVert", "rVert",    "mathscr",     "bmod",      "dots",
        "tag",   "label", "boxed",       "mathop",     "pmod",  "substack", "xrightarrow", "xleftarrow",
    };
    for (qsizetype i = text.indexOf(u'\\'); i >= 0; i = text.indexOf(u'\\', i + 1)) {
        const QStringView rest = text.sliced(i + 1);
        for (const std::string_view name : names)
            if (rest.startsWith(QLatin1String(name.data(), qsizetype(name.size())))) return true;
    }
    return false;
}

QString stripWrapper(QString text, const Wrapper &w) {
    // Strips only an environment that spans the whole text; one with anything before or after it
    // is left in place.
    if (text.startsWith(w.begin) && text.endsWith(w.end) && text.size() >= w.begin.size() + w.end.size())
        text = text.mid(w.begin.size(), text.size() - w.begin.size() - w.end.size()).trimmed();
    return text;
}

// One pass over the text for one command with a braced argument; the argument is not rewritten again.
QString rewriteCommand(const QString &text, const Command &command) {
    const QString &head = command.head;
    qsizetype i = text.indexOf(head);
    if (i < 0) return text;
    QString out;
    out.reserve(text.size());
    out += QStringView(text).first(i);
    while (i < text.size()) {
        if (text[i] == u'\\' && QStringView(text).mid(i).startsWith(head)) {
            const qsizetype argStart = i + head.size();
            int depth = 1;
            qsizetype k = argStart;
            // Depth starts at 1 because the head has consumed the opening brace. In
            // "\boxed{a^{2}}" it goes 1, 2, 1, 0, so the argument is "a^{2}" and not "a^{2".
            for (; k < text.size(); ++k) {
                if (text[k] == u'{') ++depth;
                else if (text[k] == u'}' && --depth == 0) break;
            }
            // With no closing brace the head is copied through like ordinary text, one character
            // at a time, so "\tag{1" comes out unchanged.
            if (depth == 0) {
                out += command.rewrite(text.mid(argStart, k - argStart));
                i = k + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

// Expects text that normalise and isTypesettable have passed. The engine may raise in here, so
// call it inside withEngineExceptionGuard.
std::optional<TypesetMath> layOut(const QString &normalised, MathTypesetter::Mode mode, double pointSize,
                                  const QColor &color) {
    ++g_typesetCount;
    MTMathUILabel label;
    label.setDisplayErrorInline(false);
    label.setFontSize(pointSize);
    label.setLabelMode(mode == MathTypesetter::Mode::Display ? MTLabelLayoutMode::Display : MTLabelLayoutMode::Text);
    label.setTextColor(color);
    label.setLatex(normalised);
    if (label.error()) return std::nullopt;
    const QSizeF size = label.intrinsicContentSize();
    // NaN fails every comparison and would slip through the range tests, hence the isfinite
    // checks. The upper limits are exclusive: a width of 7999 passes, 8000 does not.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 || size.width() >= 8000 ||
        size.height() <= 0 || size.height() >= 4000)
        return std::nullopt;
    label.setBounds(size);
    label.layout();
    const auto display = label.displayList();
    if (!display) return std::nullopt;
    const double ascent = display->ascent(), descent = display->descent(), width = display->width();
    // These values are converted to int below, which is undefined for NaN or infinity.
    if (!std::isfinite(ascent) || !std::isfinite(descent) || !std::isfinite(width)) return std::nullopt;
    // Places the baseline descent + 1 above the bottom edge, leaving the one-point margin. With
    // ascent 9.2, descent 3.1 and width 20.4 the position is (1, 4.1) and the image is 23 by 15.
    display->setPosition({1, descent + 1});
    const QSize imageSize(int(std::ceil(width + 2)), int(std::ceil(ascent + descent + 2)));
    return TypesetMath{std::make_shared<MathImage>(display, imageSize), ascent, descent, width};
}

}  // namespace

bool MathImage::draw(QPainter &painter, QPointF topLeft) const {
    if (!onMainThread() || !m_display) return false;
    // Saved and restored so that the translation does not leak into the caller's later drawing.
    painter.save();
    painter.translate(topLeft);
    MTPainterContext context(painter, m_size.height());
    m_display->draw(context);
    painter.restore();
    return true;
}

QImage MathImage::render(qreal devicePixelRatio) const {
    // Written as a negated comparison so that NaN is refused along with zero and negatives. The
    // cap of 8 bounds the bitmap's size.
    if (!onMainThread() || !(devicePixelRatio > 0) || devicePixelRatio > 8) return {};
    QImage image(QSize(int(std::ceil(m_size.width() * devicePixelRatio)), int(std::ceil(m_size.height() * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so drawing stays in points while the bitmap has device pixels:
    // 23 by 15 points at 1.5 gives 35 by 23 pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

std::optional<MathTypesetter::Mode> MathTypesetter::modeFromRawValue(const QString &raw) {
    if (raw == u"inline") return Mode::Inline;
    if (raw == u"display") return Mode::Display;
    return std::nullopt;
}

// Each step works on the result of the one before. "\begin{equation}\boxed{a \dots
// b}\end{equation}" loses its wrapper, then "\dots" becomes "\ldots", then the box goes, leaving
// "a \ldots b".
QString MathTypesetter::normalise(const QString &latex) {
    QString text = latex.trimmed();
    if (!mayNeedRewriting(text)) return text;
    const Patterns &p = patterns();
    for (const auto &wrapper : p.wrappers) text = stripWrapper(text, wrapper);
    if (text.contains(QLatin1String("\\begin{")) || text.contains(QLatin1String("\\end{")))
        for (const auto &[from, to] : p.renames) text.replace(from, to);
    for (const auto &[from, to] : p.replacements) text.replace(from, to);
    if (text.contains(p.dots)) text.replace(p.dotsPattern, QStringLiteral("\\ldots"));
    // Every command gets its own pass over the whole text, so a later one still finds its head
    // inside an argument kept by an earlier one: "\boxed{\pmod{n}}" becomes "\pmod{n}" and then
    // "\;(\mathrm{mod}\;n)".
    for (const auto &command : p.commands) text = rewriteCommand(text, command);
    return text;
}

bool MathTypesetter::isTypesettable(const QString &latex) {
    if (latex.isEmpty()) return false;
    // The length limit counts code points, so a character stored as a surrogate pair counts once.
    const auto scalars = latex.toUcs4();
    if (scalars.size() > maxSourceLength) return false;
    int depth = 0;
    for (const char32_t c : scalars) {
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
        // Twenty-four open braces pass and the twenty-fifth refuses the text.
        if (c == u'{' && ++depth > maxNesting) return false;
        // A stray closing brace does not take the depth below zero, where it would hide later
        // nesting. Unbalanced braces are not refused here.
        if (c == u'}') depth = std::max(0, depth - 1);
    }
    return true;
}

bool MathTypesetter::parses(const QString &latex) {
    const QString text = normalise(latex);
    if (!isTypesettable(text)) return false;
    // The guard returns the body's own type, or nullopt after an exception, so the body has to
    // return an optional. An exception then counts as not parsing.
    const auto parsed = withEngineExceptionGuard([&]() -> std::optional<bool> {
        MTError error;
        const auto list = MTMathListBuilder::buildFromString(text, &error);
        return list != nullptr && error.domain.isEmpty();
    });
    return parsed.value_or(false);
}

QString MathTypesetter::colorKey(const QColor &color) {
    // Brings other colour models to RGB first, so equal colours give equal keys.
    const QColor c = color.isValid() ? color.toRgb() : color;
    // "%02x" of each component, written by hand: this is on every cache lookup.
    QString key;
    key.reserve(8);
    for (const float v : {c.redF(), c.greenF(), c.blueF(), c.alphaF()}) {
        // Truncates instead of rounding: 0.5 gives 127, written "7f". Opaque red gives "ff0000ff".
        const int byte = int(v * 255);
        if (byte >= 0 && byte < 256) {
            key += QLatin1Char("0123456789abcdef"[byte >> 4]);
            key += QLatin1Char("0123456789abcdef"[byte & 15]);
        } else {
            key += QString::asprintf("%02x", byte);
        }
    }
    return key;
}

QString MathTypesetter::cacheKey(const QString &normalised, Mode mode, double pointSize, const QColor &color,
                                 double scale) {
    QString key;
    key.reserve(normalised.size() + 40);
    key += mode == Mode::Inline ? QLatin1String("inline|") : QLatin1String("display|");
    key += QString::number(qint64(pointSize * 10));
    key += u'|';
    key += colorKey(color);
    key += u'|';
    key += QString::number(qint64(scale * 10));
    key += u'|';
    key += normalised;
    return key;
}

std::optional<TypesetMath> MathTypesetter::typeset(const QString &latex, Mode mode, double pointSize,
                                                   const QColor &color, double scale) {
    // The negated range also refuses NaN.
    if (!(pointSize >= 6 && pointSize <= 120)) return std::nullopt;
    auto &c = cache();
    std::optional<QString> text;
    // Separates a text already refused, which is known but has no value, from one not seen yet.
    bool known = false;
    {
        QMutexLocker locker(&c.lock);
        if (const Prepared *p = c.prepared.object(latex)) {
            text = p->text;
            known = true;
        }
    }
    if (!known) {
        QString normalised = normalise(latex);
        if (isTypesettable(normalised)) text = std::move(normalised);
        // Very long texts are normalised again each time rather than kept (they are rare).
        if (latex.size() <= 4 * maxSourceLength) {
            QMutexLocker locker(&c.lock);
            c.prepared.insert(latex, new Prepared{text});
        }
    }
    if (!text) return std::nullopt;
    const QString key = cacheKey(*text, mode, pointSize, color, scale);
    {
        QMutexLocker locker(&c.lock);
        // Copied out under the lock, because the cache owns the Box and a later insert may delete
        // it.
        if (const Box *box = c.entries.object(key)) return box->value;
    }
    // scale is part of the key only; the layout itself is in points.
    auto outcome = withEngineExceptionGuard([&] { return layOut(*text, mode, pointSize, color); });
    QMutexLocker locker(&c.lock);
    c.entries.insert(key, new Box{outcome});
    return outcome;
}

// One lock covers both clears, so typeset cannot insert between them.
void MathTypesetter::resetCache() {
    QMutexLocker locker(&cache().lock);
    cache().entries.clear();
    cache().prepared.clear();
    g_typesetCount = 0;
}

int MathTypesetter::typesetCount() {
    return g_typesetCount;
}

}  // namespace pellix::mathviews
