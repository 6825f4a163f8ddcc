#pragma once

#include "chatviews/formulapresenter.h"
#include "mathtypesetter.h"

#include <QCache>
#include <QFont>
#include <QMutex>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::design {
class PelTheme;
}

namespace pellix::mathviews {

// White on dark, black on light; formulas do not follow the text's own colour.
QColor formulaColor(bool dark);
QColor secondaryTextColor(bool dark);
// What a pending display formula shows: trimmed, its last 300 characters.
QString pendingText(const QString &partial);
// The display block's size: 1.1 times the body size.
inline double displayPointSize(double bodyPointSize) { return bodyPointSize * 1.1; }

// Rendered formula bitmaps that the image provider hands to rich text, keyed by the provider id.
// The presenter that makes the markup and the provider of every engine that shows it share one.
class MathImageStore {
public:
    void insert(const QString &id, const QImage &image);
    QImage image(const QString &id);

private:
    QMutex m_lock;
    QCache<QString, QImage> m_images{400};
};

// "image://pellixmath/<id>": bitmaps the presenter rendered on the main thread; safe from any thread.
class MathImageProvider : public QQuickImageProvider {
public:
    static constexpr auto providerName = "pellixmath";
    explicit MathImageProvider(std::shared_ptr<MathImageStore> images)
        : QQuickImageProvider(QQuickImageProvider::Image), m_images(std::move(images)) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    std::shared_ptr<MathImageStore> m_images;
};

// Adds the "pellixmath" image provider over `images` to an engine that shows inline formulas
// (the module does not: each engine is given the store its presenter fills). An engine that
// already has one keeps it.
void installMathImageProvider(QQmlEngine &engine, std::shared_ptr<MathImageStore> images);

// Inline formulas for the reading views' rich text: each typeset formula is an image whose own
// baseline sits on the text baseline; a formula that cannot be typeset shows as "$source$".
// Main thread only (it typesets).
class MathFormulaPresenter final : public chatviews::FormulaPresenter {
public:
    // images: where the bitmaps go, outliving the presenter. bodyFont: the font of the text the
    // formulas sit in (the heading font for headings).
    MathFormulaPresenter(MathImageStore &images, QFont bodyFont, double pointSize, double scaleMath, bool dark,
                         qreal devicePixelRatio);
    QString inlineMarkup(const QString &tex) const override;
    QString describe(const QString &tex) const override;
    double formulaPointSize() const { return m_pointSize * m_scaleMath; }

private:
    MathImageStore *m_images;
    QFont m_font;
    double m_pointSize, m_scaleMath;
    bool m_dark;
    qreal m_dpr;
};

// The application's presenter: formulas in the theme's appearance and text size (the body font
// at that size) and the screens' highest pixel ratio at the moment a text's markup is made. The
// reading views make their markup again when the appearance or the text size changes.
class ThemedMathFormulaPresenter final : public chatviews::FormulaPresenter {
public:
    ThemedMathFormulaPresenter(const design::PelTheme &theme, std::shared_ptr<MathImageStore> images)
        : m_theme(theme), m_images(std::move(images)) {}
    QString inlineMarkup(const QString &tex) const override;
    // In a heading or a table cell: that text's font (as the reading views set it) and scale.
    QString inlineMarkupIn(const QString &tex, chatviews::FormulaText text) const override;
    QString describe(const QString &tex) const override;
    MathFormulaPresenter current(chatviews::FormulaText text = chatviews::FormulaText::body) const;
    // The store the image providers of the engines showing this presenter's markup read.
    const std::shared_ptr<MathImageStore> &images() const { return m_images; }

private:
    const design::PelTheme &m_theme;
    std::shared_ptr<MathImageStore> m_images;
};

// One formula painted from its display list at the window's device pixel ratio.
// Display blocks use it directly; it falls back to nothing (typeset false) and the QML shows source.
class MathFormulaItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString tex READ tex WRITE setTex NOTIFY texChanged)
    Q_PROPERTY(bool displayMode READ displayMode WRITE setDisplayMode NOTIFY formulaChanged)
    Q_PROPERTY(double pointSize READ pointSize WRITE setPointSize NOTIFY formulaChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY formulaChanged)
    Q_PROPERTY(bool typeset READ isTypeset NOTIFY formulaChanged)
    Q_PROPERTY(double formulaAscent READ formulaAscent NOTIFY formulaChanged)
    Q_PROPERTY(double formulaDescent READ formulaDescent NOTIFY formulaChanged)
    Q_PROPERTY(QString spokenForm READ spokenForm NOTIFY texChanged)
public:
    explicit MathFormulaItem(QQuickItem *parent = nullptr);
    QString tex() const { return m_tex; }
    void setTex(const QString &tex);
    bool displayMode() const { return m_display; }
    void setDisplayMode(bool on);
    double pointSize() const { return m_pointSize; }
    void setPointSize(double size);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool isTypeset() const { return m_result.has_value(); }
    double formulaAscent() const { return m_result ? m_result->ascent : 0; }
    double formulaDescent() const { return m_result ? m_result->descent : 0; }
    QString spokenForm() const { return m_spoken; }
    // "Copy LaTeX": the source exactly as held, as plain text.
    Q_INVOKABLE void copyLatex() const;
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void texChanged();
    void formulaChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void retypeset();
    QString m_tex, m_spoken;
    bool m_display = true, m_dark = false;
    double m_pointSize = 17;
    std::optional<TypesetMath> m_result;
    QImage m_bitmap;
};

// The text of a display formula still being written.
class MathPendingText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString partial READ partial WRITE setPartial NOTIFY changed)
    Q_PROPERTY(QString shown READ shown NOTIFY changed)
public:
    using QObject::QObject;
    QString partial() const { return m_partial; }
    void setPartial(const QString &p);
    QString shown() const { return pendingText(m_partial); }
Q_SIGNALS:
    void changed();

private:
    QString m_partial;
};

}  // namespace pellix::mathviews
