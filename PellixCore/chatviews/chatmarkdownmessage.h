#pragma once

#include "chatviews/chatmarkdownblockcache.h"
#include "chatviews/chatmarkdownblocksmodel.h"
#include "markdown/markdownblockparser.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::chatviews {

// The two parses the message view runs; called on a worker thread. Tests pass their own.
class MarkdownParsing {
public:
    virtual ~MarkdownParsing() = default;
    virtual std::vector<markdown::MarkdownBlock> parse(const QString &text, bool streaming) const;
    virtual markdown::MarkdownBlockParser::StreamResult parseIncremental(
        const QString &text, std::optional<markdown::MarkdownStreamState> state) const;
    static std::shared_ptr<const MarkdownParsing> standard();
};

// What a text's height is judged from before it is parsed: the column's width, the body's average
// character width and line height, the code's line height and the space between blocks.
struct MarkdownTextMetrics {
    double width = 0;
    double charWidth = 0;
    double lineHeight = 0;
    double monoLineHeight = 0;
    double spacing = 8;
};

// About how tall the text stands once parsed and laid out, read from its lines alone (code,
// table rows, display formulas, headings, wrapped paragraphs and list items). A long reply's row
// holds this height while it is parsed off the main thread, so the list places it, and the rows
// around it, about where they end up.
double estimatedMarkdownHeight(const QString &text, const MarkdownTextMetrics &metrics);

// One message's Markdown on screen. A short finished text is parsed at once; longer texts and
// every state of a streaming reply are parsed off the main thread, one job at a time: text that
// arrives meanwhile is taken by the next job, which starts when the running one is applied.
class ChatMarkdownMessage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window for each message row")
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool isParsing READ isParsing NOTIFY isParsingChanged)
    Q_PROPERTY(ChatMarkdownBlocksModel *blocks READ blocksModel CONSTANT)

public:
    static constexpr qsizetype mainThreadLimitBytes = 1500;

    // cache: the finished texts' blocks, outliving the message.
    ChatMarkdownMessage(QString content, bool isStreaming, std::shared_ptr<const MarkdownParsing> parser,
                        ChatMarkdownBlockCache *cache,
                        const FormulaPresenter &formulas = SourceFormulaPresenter::instance(),
                        QObject *parent = nullptr);
    ~ChatMarkdownMessage() override;

    QString content() const { return m_content; }
    void setContent(const QString &content);
    bool isStreaming() const { return m_isStreaming; }
    void setStreaming(bool streaming);
    bool isParsing() const { return m_isParsing; }
    QString parsedContent() const { return m_parsedContent; }
    ChatMarkdownBlocksModel *blocksModel() const { return m_blocks; }
    const std::vector<markdown::MarkdownBlock> &blocks() const { return m_blocks->blocks(); }

    // The row came into view or left it; leaving drops the running job's result.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // The height to hold until the blocks are there (estimatedMarkdownHeight).
    Q_INVOKABLE double estimatedHeight(double width, double charWidth, double lineHeight, double monoLineHeight) const {
        return estimatedMarkdownHeight(m_content, {width, charWidth, lineHeight, monoLineHeight});
    }
    // The appearance or text size changed: formulas are drawn again.
    Q_INVOKABLE void refreshFormulas() { m_blocks->refreshFormulas(); }

Q_SIGNALS:
    void contentChanged();
    void isStreamingChanged();
    void isParsingChanged();

private:
    struct Job;
    void scheduleParse();
    void apply(const std::shared_ptr<Job> &job);
    void setParsing(bool parsing);

    QString m_content;
    bool m_isStreaming = false;
    std::shared_ptr<const MarkdownParsing> m_parser;
    ChatMarkdownBlockCache *m_cache;
    ChatMarkdownBlocksModel *m_blocks;
    QString m_parsedContent;
    bool m_isParsing = false;
    std::optional<markdown::MarkdownStreamState> m_streamState;
    std::shared_ptr<Job> m_parseTask;
};

}  // namespace pellix::chatviews
