#pragma once

#include <QString>
#include <QUtf8StringView>

#include <memory>

namespace pellix::store {

// A text a row read handed over, kept as its UTF-8 bytes and decoded only when asked: a list
// of 100,000 rows decodes the few a screen shows. The bytes sit in a block shared by the texts
// of one read (Utf8TextArena) and live as long as any text refers to them.
class Utf8Text {
public:
    Utf8Text() = default;
    // A text made here rather than read (unsaved rows, tests): encoded once.
    Utf8Text(const QString &text);  // NOLINT: a row's text is assigned from a QString
    Utf8Text(const char16_t *text) : Utf8Text(QString::fromUtf16(text)) {}  // NOLINT

    QString toString() const { return QString::fromUtf8(m_data.get(), m_size); }
    operator QString() const { return toString(); }  // NOLINT: reads as the QString it replaces
    QUtf8StringView view() const { return {m_data.get(), m_size}; }
    qsizetype size() const { return m_size; }  // in bytes
    bool isEmpty() const { return m_size == 0; }

    friend bool operator==(const Utf8Text &a, const Utf8Text &b) { return a.view() == b.view(); }
    friend bool operator==(const Utf8Text &a, const QString &b) { return QAnyStringView::equal(a.view(), b); }

private:
    friend class Utf8TextArena;
    Utf8Text(std::shared_ptr<const char> data, qsizetype size) : m_data(std::move(data)), m_size(size) {}
    std::shared_ptr<const char> m_data;
    qsizetype m_size = 0;
};

// Copies texts into blocks of its own, one allocation per block rather than per text.
class Utf8TextArena {
public:
    Utf8Text add(QUtf8StringView text);

private:
    std::shared_ptr<char[]> m_block;
    qsizetype m_used = 0, m_capacity = 0;
};

}  // namespace pellix::store
