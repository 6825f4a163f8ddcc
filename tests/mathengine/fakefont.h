#pragma once

// A platform font with made-up metrics, for layout rules tested with synthetic values.

#include "mathengine/mtfont.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace pellix::mathengine::test {

class FakePlatformFont : public MTPlatformFont {
public:
    struct Glyph {
        QString name;
        double advance = 10;
        QRectF bounds;  // y up, in points at the font's size
    };

    FakePlatformFont(std::vector<Glyph> glyphs, double size = 20, quint64 unitsPerEm = 1000)
        : m_glyphs(std::make_shared<std::vector<Glyph>>(std::move(glyphs))), m_size(size), m_upem(unitsPerEm) {}

    double fontSize() const override { return m_size; }
    quint64 unitsPerEm() const override { return m_upem; }
    // Glyph ids start at 1; 0 is the missing glyph.
    std::optional<QString> glyphName(quint16 glyph) const override {
        if (glyph == 0 || glyph > m_glyphs->size()) return std::nullopt;
        return (*m_glyphs)[glyph - 1].name;
    }
    quint16 glyphWithName(const QString &name) const override {
        for (size_t i = 0; i < m_glyphs->size(); ++i)
            if ((*m_glyphs)[i].name == name) return quint16(i + 1);
        return 0;
    }
    double advance(quint16 glyph) const override { return glyph ? scale((*m_glyphs)[glyph - 1].advance) : 0; }
    QRectF boundingRect(quint16 glyph) const override {
        if (!glyph) return {};
        const QRectF b = (*m_glyphs)[glyph - 1].bounds;
        return QRectF(scale(b.x()), scale(b.y()), scale(b.width()), scale(b.height()));
    }
    // Characters are glyphs named after themselves.
    std::vector<quint16> glyphsForString(const QString &text) const override {
        std::vector<quint16> out;
        for (uint c : text.toUcs4()) out.push_back(glyphWithName(QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1)));
        return out;
    }
    MTPlatformFontPtr withSize(double size) const override {
        auto f = std::make_shared<FakePlatformFont>(*this);
        f->m_size = size;
        return f;
    }

private:
    // Metrics are given for size 20 and scale with the size.
    double scale(double v) const { return v * m_size / 20; }

    std::shared_ptr<std::vector<Glyph>> m_glyphs;
    double m_size;
    quint64 m_upem;
};

inline MTRawMathTablePtr rawTable(const QJsonObject &table) {
    QJsonObject t = table;
    if (!t.contains("version")) t.insert("version", "1.4");
    return MTRawMathTable::fromJson(QJsonDocument(t).toJson());
}

}  // namespace pellix::mathengine::test
