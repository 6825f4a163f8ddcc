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

namespace pellix::mathviews {

using namespace mathengine;

namespace {

bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

struct Box {
    std::optional<TypesetMath> value;
};

struct Cache {
    QMutex lock;
    QCache<QString, Box> entries{MathTypesetter::cacheLimit};
};

Cache &cache() {
    static Cache c;
    return c;
}

int g_typesetCount = 0;

QString stripWrapper(QString text, const QString &name) {
    const QString begin = QStringLiteral("\\begin{") + name + u'}';
    const QString end = QStringLiteral("\\end{") + name + u'}';
    if (text.startsWith(begin) && text.endsWith(end) && text.size() >= begin.size() + end.size())
        text = text.mid(begin.size(), text.size() - begin.size() - end.size()).trimmed();
    return text;
}

void renameEnvironment(QString &text, const QString &from, const QString &to) {
    text.replace(QStringLiteral("\\begin{") + from + u'}', QStringLiteral("\\begin{") + to + u'}');
    text.replace(QStringLiteral("\\end{") + from + u'}', QStringLiteral("\\end{") + to + u'}');
}

// One pass over the text for one command with a braced argument; the argument is not rewritten again.
QString rewriteCommand(const QString &text, const QString &name, const std::function<QString(const QString &)> &rewrite) {
    const QString head = u'\\' + name + u'{';
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'\\' && QStringView(text).mid(i).startsWith(head)) {
            const qsizetype argStart = i + head.size();
            int depth = 1;
            qsizetype k = argStart;
            for (; k < text.size(); ++k) {
                if (text[k] == u'{') ++depth;
                else if (text[k] == u'}' && --depth == 0) break;
            }
            if (depth == 0) {
                out += rewrite(text.mid(argStart, k - argStart));
                i = k + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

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
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 || size.width() >= 8000 ||
        size.height() <= 0 || size.height() >= 4000)
        return std::nullopt;
    label.setBounds(size);
    label.layout();
    const auto display = label.displayList();
    if (!display) return std::nullopt;
    const double ascent = display->ascent(), descent = display->descent(), width = display->width();
    if (!std::isfinite(ascent) || !std::isfinite(descent) || !std::isfinite(width)) return std::nullopt;
    display->setPosition({1, descent + 1});
    const QSize imageSize(int(std::ceil(width + 2)), int(std::ceil(ascent + descent + 2)));
    return TypesetMath{std::make_shared<MathImage>(display, imageSize), ascent, descent, width};
}

}  // namespace

bool MathImage::draw(QPainter &painter, QPointF topLeft) const {
    if (!onMainThread() || !m_display) return false;
    painter.save();
    painter.translate(topLeft);
    MTPainterContext context(painter, m_size.height());
    m_display->draw(context);
    painter.restore();
    return true;
}

QImage MathImage::render(qreal devicePixelRatio) const {
    if (!onMainThread() || !(devicePixelRatio > 0) || devicePixelRatio > 8) return {};
    QImage image(QSize(int(std::ceil(m_size.width() * devicePixelRatio)), int(std::ceil(m_size.height() * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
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

QString MathTypesetter::normalise(const QString &latex) {
    QString text = latex.trimmed();
    for (const auto *name : {"equation*", "equation", "displaymath"}) text = stripWrapper(text, QString::fromLatin1(name));
    // eqnarray is the engine's own (three columns); only its starred form is renamed.
    for (const auto *name : {"align*", "align", "flalign*", "flalign"})
        renameEnvironment(text, QString::fromLatin1(name), QStringLiteral("aligned"));
    renameEnvironment(text, QStringLiteral("eqnarray*"), QStringLiteral("eqnarray"));
    for (const auto *name : {"gather*", "gather", "multline*", "multline"})
        renameEnvironment(text, QString::fromLatin1(name), QStringLiteral("gathered"));
    static const std::pair<const char *, const char *> replacements[] = {
        {"\\operatorname*{", "\\mathrm{"}, {"\\operatorname{", "\\mathrm{"}, {"\\varnothing", "\\emptyset"},
        {"\\lVert", "\\|"},                {"\\rVert", "\\|"},                {"\\mathscr{", "\\mathcal{"},
        {"\\bmod", "\\mathrm{mod}"},
    };
    for (const auto &[from, to] : replacements) text.replace(QString::fromLatin1(from), QString::fromLatin1(to));
    static const QRegularExpression dots(QStringLiteral("\\\\dots(?![A-Za-z])"));
    text.replace(dots, QStringLiteral("\\ldots"));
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
    for (const auto &[name, rewrite] : commands) text = rewriteCommand(text, QString::fromLatin1(name), rewrite);
    return text;
}

bool MathTypesetter::isTypesettable(const QString &latex) {
    if (latex.isEmpty()) return false;
    const auto scalars = latex.toUcs4();
    if (scalars.size() > maxSourceLength) return false;
    int depth = 0;
    for (const char32_t c : scalars) {
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
        if (c == u'{' && ++depth > maxNesting) return false;
        if (c == u'}') depth = std::max(0, depth - 1);
    }
    return true;
}

bool MathTypesetter::parses(const QString &latex) {
    const QString text = normalise(latex);
    if (!isTypesettable(text)) return false;
    const auto parsed = withEngineExceptionGuard([&]() -> std::optional<bool> {
        MTError error;
        const auto list = MTMathListBuilder::buildFromString(text, &error);
        return list != nullptr && error.domain.isEmpty();
    });
    return parsed.value_or(false);
}

QString MathTypesetter::colorKey(const QColor &color) {
    const QColor c = color.isValid() ? color.toRgb() : color;
    const auto byte = [](float v) { return int(v * 255); };
    return QString::asprintf("%02x%02x%02x%02x", byte(c.redF()), byte(c.greenF()), byte(c.blueF()), byte(c.alphaF()));
}

QString MathTypesetter::cacheKey(const QString &normalised, Mode mode, double pointSize, const QColor &color,
                                 double scale) {
    return rawValue(mode) + u'|' + QString::number(qint64(pointSize * 10)) + u'|' + colorKey(color) + u'|' +
           QString::number(qint64(scale * 10)) + u'|' + normalised;
}

std::optional<TypesetMath> MathTypesetter::typeset(const QString &latex, Mode mode, double pointSize,
                                                   const QColor &color, double scale) {
    const QString text = normalise(latex);
    if (!isTypesettable(text) || !(pointSize >= 6 && pointSize <= 120)) return std::nullopt;
    const QString key = cacheKey(text, mode, pointSize, color, scale);
    auto &c = cache();
    {
        QMutexLocker locker(&c.lock);
        if (const Box *box = c.entries.object(key)) return box->value;
    }
    auto outcome = withEngineExceptionGuard([&] { return layOut(text, mode, pointSize, color); });
    QMutexLocker locker(&c.lock);
    c.entries.insert(key, new Box{outcome});
    return outcome;
}

void MathTypesetter::resetCache() {
    QMutexLocker locker(&cache().lock);
    cache().entries.clear();
    g_typesetCount = 0;
}

int MathTypesetter::typesetCount() {
    return g_typesetCount;
}

}  // namespace pellix::mathviews
