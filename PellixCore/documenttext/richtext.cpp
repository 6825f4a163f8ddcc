/*
 * Turns RTF bytes into plain text in one forward pass, without building a document tree. The main
 * loop sends braces to a stack of group states, backslashes to the control word and symbol
 * handlers, and other bytes to a pending run that waits undecoded. A flush decodes that run by its
 * code page and appends it to the output, so whatever writes a character or line end straight to
 * the output has to flush first, or the text comes out of order. Font table entries met on the way
 * decide the code page of later text that selects those fonts.
 */
#include "readers.h"

#include <QHash>

#include <unicode/ucnv.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace pellix::documenttext::detail {

namespace {

const QString parseFailure = QStringLiteral("Rich text could not be parsed: ");

// Groups nest this deep at most; each level keeps a small state, and a file of braces alone
// must not grow it without bound.
constexpr int maxDepth = 10000;

// The destinations whose text is not document text (tables, metadata, pictures, page
// furniture, field instructions). A "\*" destination is always skipped.
bool isSkippedDestination(QByteArrayView word) {
    static const char *const names[] = {
        "fonttbl",  "colortbl",  "stylesheet", "info",      "pict",     "header",     "headerl",
        "headerr",  "headerf",   "footer",     "footerl",   "footerr",  "footerf",    "fldinst",
        "objdata",  "nonshppict", "listtable", "listoverridetable", "rsidtbl", "revtbl",
        "filetbl",  "themedata", "colorschememapping", "latentstyles", "datastore", "xmlnstbl",
        "generator", "datafield", "private",   "pgdsctbl"};
    for (const char *n : names)
        if (word == n) return true;
    return false;
}

// The character a symbol word stands for; 0 for any other word.
char16_t symbolOf(QByteArrayView word) {
    static const std::pair<const char *, char16_t> symbols[] = {
        {"emdash", 0x2014},  {"endash", 0x2013}, {"emspace", 0x20},    {"enspace", 0x20},    {"qmspace", 0x20},
        {"bullet", 0x2022},  {"lquote", 0x2018}, {"rquote", 0x2019},   {"ldblquote", 0x201C}, {"rdblquote", 0x201D}};
    for (const auto &[name, symbol] : symbols)
        if (word == name) return symbol;
    return 0;
}

// The Windows code page of an RTF font character set (\fcharsetN); 0 for the document's own.
int codePageOfCharset(int charset) {
    // A font of set 204 has its bytes read by page 1251, so byte 0xCF becomes П.
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
    }
}

// Keeps the converter of the last page asked for, so runs that share a page do not reopen it. A
// page ICU cannot open is remembered as well: asking for it again returns null without another
// try.
struct Converter {
    int codePage = -1;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> handle{nullptr, &ucnv_close};

    UConverter *forCodePage(int page) {
        if (page == codePage) return handle.get();
        codePage = page;
        handle.reset();
        // Tried in order until ICU opens one: page 437 is asked for as windows-437, cp437, then
        // ibm-437.
        const QByteArray names[] = {page == 10000 ? QByteArray("macintosh") : "windows-" + QByteArray::number(page),
                                    "cp" + QByteArray::number(page), "ibm-" + QByteArray::number(page)};
        for (const QByteArray &name : names) {
            UErrorCode status = U_ZERO_ERROR;
            UConverter *c = ucnv_open(name.constData(), &status);
            if (U_SUCCESS(status) && c) {
                handle.reset(c);
                break;
            }
        }
        return handle.get();
    }
};

// What a closing brace undoes. The opening brace saves a copy and the inner group goes on with the
// same values, so a skip or a font chosen inside a group ends with it. The document's code page
// and the font map live in Reader and outlast groups.
struct GroupState {
    bool skip = false;
    bool fontTable = false;
    int skipCount = 1;  // \ucN: fallback characters after each \uN
    int codePage = 0;   // 0: the document's
};

class Reader {
public:
    Reader(const QByteArray &rtf, const Budget &budget) : m_in(rtf), m_budget(budget) {}

    // Returns nothing, with error set, for input that is not RTF, a spent budget or too deep
    // nesting. Input that ends with groups still open gives the text read up to there.
    std::optional<QString> run(QString &error) {
        qsizetype i = 0;
        while (i < m_in.size() && (m_in[i] == ' ' || m_in[i] == '\r' || m_in[i] == '\n' || m_in[i] == '\t')) ++i;
        if (!m_in.sliced(i).startsWith("{\\rtf")) {
            error = QStringLiteral("the file is not RTF.");
            return std::nullopt;
        }
        m_pos = i;
        qsizetype nextLook = m_pos;
        while (m_pos < m_in.size()) {
            // The budget is looked at on the first turn, then once at least 65536 more bytes have
            // gone by, which keeps the check out of the cost of each byte.
            if (m_pos >= nextLook) {
                if (m_budget.spent()) {
                    error = m_budget.spentReason();
                    return std::nullopt;
                }
                nextLook = m_pos + 65536;
            }
            const char c = m_in[m_pos++];
            if (c == '{') {
                // The run must end before the state can change: bytes of the inner group would
                // otherwise join it and be decoded by the outer group's page.
                flush();
                if (int(m_stack.size()) >= maxDepth) {
                    error = QStringLiteral("groups are nested too deeply.");
                    return std::nullopt;
                }
                m_stack.push_back(m_state);
                // Fallback characters are not counted across a brace, so an unused count cannot
                // swallow text in the next group.
                m_pendingSkip = 0;
            } else if (c == '}') {
                flush();
                if (m_stack.empty()) break;  // the end of the document
                m_state = m_stack.back();
                m_stack.pop_back();
                m_pendingSkip = 0;
                // The brace that matches the opening one ends the document; bytes after it are
                // ignored.
                if (m_stack.empty()) break;
            } else if (c == '\\') {
                controlWord();
            } else if (c == '\r' || c == '\n') {
                // line ends in the source are no part of the text
            } else {
                character(c);
            }
        }
        flush();
        return m_out;
    }

private:
    void character(char byte) {
        // Fallback characters are counted even in skipped groups, hence this test before the skip
        // test.
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        if (m_state.skip) return;
        // The page is fixed when a run starts and holds for the whole run.
        if (m_bytes.isEmpty()) m_bytesCodePage = currentCodePage();
        m_bytes += byte;
    }

    void emit(const QString &text) {
        if (m_state.skip) return;
        flush();
        m_out += text;
    }

    int currentCodePage() const { return m_state.codePage ? m_state.codePage : m_documentCodePage; }

    // Bytes of the current code page are converted together, so double-byte characters written
    // as two escapes stay one character.
    void flush() {
        if (m_bytes.isEmpty()) return;
        UConverter *converter = m_converter.forCodePage(m_bytesCodePage);
        if (!converter) {
            m_out += QString::fromLatin1(m_bytes);
        } else {
            UErrorCode status = U_ZERO_ERROR;
            // Two UTF-16 units per byte and two spare: 3 bytes get room for 8. If the conversion
            // still fails, the whole run is taken as Latin-1 and not dropped.
            QString text(2 * m_bytes.size() + 2, Qt::Uninitialized);
            const int32_t n = ucnv_toUChars(converter, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
                                            m_bytes.constData(), int32_t(m_bytes.size()), &status);
            m_out += U_SUCCESS(status) ? text.left(n) : QString::fromLatin1(m_bytes);
        }
        m_bytes.clear();
        m_bytesCodePage = 0;
    }

    void codePageChanged() {
        // Called after the state has changed; flush still decodes by the page stored with the run.
        // Switching between fonts of one page does not split it.
        if (!m_bytes.isEmpty() && currentCodePage() != m_bytesCodePage) flush();
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void controlWord() {
        if (m_pos >= m_in.size()) return;
        const char first = m_in[m_pos];
        if (!isLetter(first)) {
            ++m_pos;
            controlSymbol(first);
            return;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_in.size() && isLetter(m_in[m_pos]) && m_pos - start < 32) ++m_pos;
        const QByteArrayView word(m_in.constData() + start, m_pos - start);
        bool hasParameter = false;
        long long parameter = 0;
        bool negative = false;
        // A minus sign counts only before a digit. In "\par-x" it stays in the text.
        if (m_pos < m_in.size() && m_in[m_pos] == '-' && m_pos + 1 < m_in.size() && isDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < m_in.size() && isDigit(m_in[m_pos])) {
            // Digits past the tenth are consumed but not added, so the sum cannot overflow; the
            // clamp below then brings 3000000000 down to 2147483647.
            if (digits++ < 10) parameter = parameter * 10 + (m_in[m_pos] - '0');
            hasParameter = true;
            ++m_pos;
        }
        if (negative) parameter = -parameter;
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;  // the delimiter belongs to the word

        if (word == "bin") {
            // The raw bytes may hold braces and backslashes, so they are jumped over unread, even
            // while fallback characters are being dropped. The jump stops at the end of the input.
            if (hasParameter && parameter > 0) m_pos = std::min<qsizetype>(m_in.size(), m_pos + qsizetype(parameter));
            return;
        }
        if (m_pendingSkip > 0 && word != "u") {
            --m_pendingSkip;
            return;
        }
        const int value = int(std::clamp<long long>(parameter, INT_MIN, INT_MAX));
        if (word == "u") {
            if (!m_state.skip) {
                flush();
                // Values above 32767 are written as negative numbers: -3913 becomes 61623. A
                // character beyond 16 bits comes as two words, -10179 and -8704 giving 0xD83D and
                // 0xDE00, which form one surrogate pair once appended side by side.
                m_out += QChar(char16_t(value < 0 ? value + 65536 : value));
            }
            m_pendingSkip = m_state.skipCount;
        } else if (word == "uc") {
            m_state.skipCount = std::max(0, value);
        } else if (word == "ansicpg") {
            // Ends the run here, so that bytes after the change do not join it under the earlier
            // page.
            flush();
            m_documentCodePage = value > 0 ? value : 1252;
        } else if (word == "ansi") {
            flush();
            m_documentCodePage = 1252;
        } else if (word == "mac") {
            flush();
            m_documentCodePage = 10000;
        } else if (word == "pc") {
            flush();
            m_documentCodePage = 437;
        } else if (word == "pca") {
            flush();
            m_documentCodePage = 850;
        } else if (word == "fonttbl") {
            // Skipping drops the font names, but control words in the table still run, which is
            // how its entries get recorded.
            m_state.skip = true;
            m_state.fontTable = true;
        } else if (word == "f") {
            // Inside the table the number names the entry being described; elsewhere it selects a
            // font. With "{\f1\fcharset204 X;}" in the table, a later "\f1" switches to page 1251,
            // while an unlisted font gives 0, the document's page.
            if (m_state.fontTable) {
                m_font = value;
            } else {
                m_state.codePage = m_fontCodePages.value(value, 0);
                codePageChanged();
            }
        } else if (word == "fcharset" && m_state.fontTable) {
            m_fontCodePages.insert(m_font, codePageOfCharset(value));
        } else if (word == "cpg" && m_state.fontTable) {
            // Replaces the page a preceding "\fcharset" stored for the same font.
            m_fontCodePages.insert(m_font, value);
        } else if (isSkippedDestination(word)) {
            m_state.skip = true;
        } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
            emit(QStringLiteral("\n"));
        } else if (word == "tab" || word == "cell") {
            emit(QStringLiteral("\t"));
        } else if (const char16_t symbol = symbolOf(word)) {
            emit(QString(QChar(symbol)));
        }
    }

    void controlSymbol(char symbol) {
        if (symbol == '\'') {
            int byte = -1;
            if (m_pos + 2 <= m_in.size()) {
                bool ok = false;
                // "\'e9" adds byte 233, which is é under page 1252. When the two characters are
                // not a hex number the position stays put, and they are read as ordinary input.
                byte = QByteArray(m_in.constData() + m_pos, 2).toInt(&ok, 16);
                if (ok) m_pos += 2;
                else byte = -1;
            }
            if (byte < 0) return;
            if (m_pendingSkip > 0) {
                --m_pendingSkip;
                return;
            }
            if (m_state.skip) return;
            if (m_bytes.isEmpty()) m_bytesCodePage = currentCodePage();
            m_bytes += char(byte);
            return;
        }
        if (symbol == '*') {
            m_state.skip = true;
            return;
        }
        // After a backslash with CR LF, the CR gives the line feed here and the main loop drops
        // the LF, so one line end comes out.
        if (symbol == '\r' || symbol == '\n') {
            emit(QStringLiteral("\n"));
            return;
        }
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        switch (symbol) {
        case '\\':
        case '{':
        case '}': character(symbol); break;
        case '~': emit(QString(QChar(0x00A0))); break;
        case '_': emit(QString(QChar(0x2011))); break;
        default: break;  // optional hyphen, index and formula marks
        }
    }

    const QByteArray &m_in;
    const Budget &m_budget;
    qsizetype m_pos = 0;
    GroupState m_state;
    std::vector<GroupState> m_stack;
    int m_pendingSkip = 0;
    int m_documentCodePage = 1252;
    int m_font = 0;
    QHash<int, int> m_fontCodePages;
    // Bytes not yet decoded; the page below has a meaning only while there are some.
    QByteArray m_bytes;
    int m_bytesCodePage = 0;
    Converter m_converter;
    QString m_out;
};

}  // namespace

Outcome readRichText(const QByteArray &bytes, const Budget &budget) {
    QString error;
    Reader reader(bytes, budget);
    const std::optional<QString> text = reader.run(error);
    // Tested first, so a spent budget is reported in its own words without the parse failure
    // prefix.
    if (!text && budget.spent()) return Outcome::unreadable(budget.spentReason());
    if (!text) return Outcome::unreadable(parseFailure + error);
    return DocumentTextExtractor::finish(*text);
}

}  // namespace pellix::documenttext::detail
