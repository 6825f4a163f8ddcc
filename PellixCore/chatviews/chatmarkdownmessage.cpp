/*
 * Turns one message's Markdown into blocks for the view and estimates its height until they are
 * there. Changed text, the end of streaming, appear() and a landed result all lead to
 * scheduleParse(), which compares the text with the one last parsed and then does nothing, takes
 * cached blocks or starts a pool job. The worker touches only the job and the parser; its result
 * is queued to the application's thread, where apply() updates the model and calls scheduleParse()
 * again until both texts agree.
 */
#include "chatviews/chatmarkdownmessage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace pellix::chatviews {

using markdown::MarkdownBlock;
using markdown::MarkdownBlockParser;

std::vector<MarkdownBlock> MarkdownParsing::parse(const QString &text, bool streaming) const {
    return MarkdownBlockParser::parse(text, streaming);
}

MarkdownBlockParser::StreamResult MarkdownParsing::parseIncremental(
    const QString &text, std::optional<markdown::MarkdownStreamState> state) const {
    return MarkdownBlockParser::parseStreaming(text, std::move(state));
}

std::shared_ptr<const MarkdownParsing> MarkdownParsing::standard() {
    static const auto parser = std::make_shared<const MarkdownParsing>();
    return parser;
}

double estimatedMarkdownHeight(const QString &text, const MarkdownTextMetrics &m) {
    // Zero until the view has its measures; this also keeps the division by charWidth below
    // defined.
    if (text.isEmpty() || m.width <= 0 || m.charWidth <= 0) return 0;
    // The views' own measures: a code panel's header and padding, a table cell's padding, a list
    // marker's column and a quote's bar.
    constexpr double codeChrome = 44 + 24, cellPadding = 2 * 8 + 1, listIndent = 26, quoteIndent = 11;
    // Counts whole characters and at least one line: with width 300 and charWidth 7 a line holds
    // 42, so 100 characters take 3 lines. A width smaller than one character, as a deep indent can
    // leave, counts as one character per line.
    const auto wrapped = [&m](qsizetype chars, double width) {
        const double perLine = std::max(1.0, std::floor(std::max(width, m.charWidth) / m.charWidth));
        return std::max(1.0, std::ceil(double(chars) / perLine)) * m.lineHeight;
    };
    double height = 0;
    bool inCode = false, afterBlank = true;
    int blocks = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView t = line.trimmed();
        if (t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~"))) {
            if (!inCode) {
                height += codeChrome;
                ++blocks;
            }
            inCode = !inCode;
            afterBlank = false;
            continue;
        }
        // Tested before the blank-line check, so empty lines inside code take up height as well.
        if (inCode) {
            height += m.monoLineHeight > 0 ? m.monoLineHeight : m.lineHeight;
            continue;
        }
        if (t.isEmpty()) {
            afterBlank = true;
            continue;
        }
        if (afterBlank) ++blocks;
        afterBlank = false;
        if (t.startsWith(QLatin1Char('|'))) {
            const bool separator = std::all_of(t.begin(), t.end(), [](QChar c) {
                return c == QLatin1Char('|') || c == QLatin1Char('-') || c == QLatin1Char(':') || c.isSpace();
            });
            if (!separator) height += m.lineHeight + cellPadding;
        } else if (t.startsWith(QLatin1String("$$"))) {
            height += 3 * m.lineHeight;
        } else if (t.startsWith(QLatin1Char('#'))) {
            height += 1.4 * m.lineHeight + 4;
        } else if (t.startsWith(QLatin1Char('>'))) {
            height += wrapped(t.size(), m.width - quoteIndent);
        } else {
            const bool item = t.startsWith(QLatin1String("- ")) || t.startsWith(QLatin1String("* ")) ||
                              (t.size() > 2 && t[0].isDigit() && (t.indexOf(QLatin1String(". ")) > 0));
            // Every three characters of trimmed whitespace add a step: four leading spaces give 1
            // + 4 / 3 = 2 steps, an indent of 52.
            const double indent = item ? listIndent * (1 + (line.size() - line.trimmed().size()) / 3) : 0;
            height += wrapped(t.size(), m.width - indent);
        }
    }
    // Spacing stands between blocks only: three blocks get two gaps.
    return height + std::max(0, blocks - 1) * m.spacing;
}

struct ChatMarkdownMessage::Job {
    QString text;
    bool streaming = false;
    std::optional<markdown::MarkdownStreamState> previous;
    std::vector<MarkdownBlock> blocks;
    std::optional<markdown::MarkdownStreamState> state;
    std::atomic<bool> cancelled{false};
};

ChatMarkdownMessage::ChatMarkdownMessage(QString content, bool isStreaming,
                                         std::shared_ptr<const MarkdownParsing> parser, ChatMarkdownBlockCache *cache,
                                         const FormulaPresenter &formulas, QObject *parent)
    : QObject(parent),
      m_content(std::move(content)),
      m_isStreaming(isStreaming),
      m_parser(std::move(parser)),
      m_cache(cache),
      m_blocks(new ChatMarkdownBlocksModel(formulas, this)) {
    if (auto cached = m_cache->blocks(m_content)) {
        m_blocks->setBlocks(*cached);
        m_parsedContent = m_content;
        return;
    }
    // Measured in UTF-8 bytes, so 600 characters of three bytes each (1800) are already over the
    // limit. A longer text leaves m_parsedContent empty, which lets appear() start its job.
    if (m_content.toUtf8().size() <= mainThreadLimitBytes) {
        auto parsed = m_parser->parse(m_content, m_isStreaming);
        if (!m_isStreaming) m_cache->store(parsed, m_content);
        m_blocks->setBlocks(parsed);
        m_parsedContent = m_content;
    }
}

ChatMarkdownMessage::~ChatMarkdownMessage() {
    if (m_parseTask) m_parseTask->cancelled = true;
}

void ChatMarkdownMessage::setContent(const QString &content) {
    if (content == m_content) return;
    m_content = content;
    Q_EMIT contentChanged();
    scheduleParse();
}

void ChatMarkdownMessage::setStreaming(bool streaming) {
    if (streaming == m_isStreaming) return;
    m_isStreaming = streaming;
    Q_EMIT isStreamingChanged();
    if (streaming) return;
    // Finished: forget the streaming result so that the final parse runs in full and is cached.
    m_parsedContent.clear();
    // If a job is still running, the call below starts no second one; apply() sees to the final
    // parse when that job lands.
    m_streamState.reset();
    scheduleParse();
}

void ChatMarkdownMessage::appear() { scheduleParse(); }

// The worker runs on and apply() drops its result; clearing the parsing flag lets appear() start a
// new job without waiting for it.
void ChatMarkdownMessage::disappear() {
    if (m_parseTask) m_parseTask->cancelled = true;
    m_parseTask.reset();
    setParsing(false);
}

void ChatMarkdownMessage::setParsing(bool parsing) {
    if (m_isParsing == parsing) return;
    m_isParsing = parsing;
    Q_EMIT isParsingChanged();
}

void ChatMarkdownMessage::scheduleParse() {
    if (m_parsedContent == m_content) return;
    if (!m_isStreaming) {
        if (auto cached = m_cache->blocks(m_content)) {
            m_blocks->setBlocks(*cached);
            m_parsedContent = m_content;
            return;
        }
    }
    // The latest text is not lost: if "ab" is being parsed while "abc" and then "abcd" arrive,
    // apply() calls back here and the next job takes "abcd".
    if (m_isParsing) return;
    setParsing(true);
    auto job = std::make_shared<Job>();
    job->text = m_content;
    job->streaming = m_isStreaming;
    // Handed over, not copied: a memo held by one state alone is extended in place, where a
    // shared one is copied whole on every update. A cancelled job takes it along, and the next
    // parse starts afresh.
    job->previous = std::exchange(m_streamState, std::nullopt);
    m_parseTask = job;
    // The message may be deleted while the worker runs, so the lambda holds the job, the parser
    // and a guarded pointer instead of this.
    QPointer<ChatMarkdownMessage> self(this);
    const auto parser = m_parser;
    QThreadPool::globalInstance()->start([job, parser, self] {
        if (job->streaming) {
            auto result = parser->parseIncremental(job->text, std::move(job->previous));
            job->blocks = std::move(result.blocks);
            job->state = std::move(result.state);
        } else {
            job->blocks = parser->parse(job->text, false);
        }
        // Posted to qApp because the message itself may be gone by now; self is tested only once
        // the call runs on the application's thread.
        QMetaObject::invokeMethod(
            qApp, [job, self] {
                if (self) self->apply(job);
            },
            Qt::QueuedConnection);
    });
}

void ChatMarkdownMessage::apply(const std::shared_ptr<Job> &job) {
    if (job->cancelled) return;  // orphaned on disappear: a newer job may already own the flag
    setParsing(false);
    m_parseTask.reset();
    // Stored under the job's own text, as m_content may have moved on. Blocks of a streaming parse
    // are kept out of the cache.
    if (!job->streaming) m_cache->store(job->blocks, job->text);
    m_streamState = std::move(job->state);
    m_blocks->setBlocks(job->blocks);
    // A streaming result that lands after the reply finished is shown but not taken as final, so
    // the finished text is parsed once more in full (pending formulas and widgets resolve) and cached.
    m_parsedContent = job->streaming && !m_isStreaming ? QString() : job->text;
    // Relies on the parsing flag having been cleared above; otherwise it could not start the next
    // job.
    scheduleParse();
}

}  // namespace pellix::chatviews
