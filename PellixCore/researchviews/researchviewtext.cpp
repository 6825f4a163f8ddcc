#include "researchviews/researchviewtext.h"

#include "chatviews/formulapresenter.h"
#include "chatviews/richtextmarkup.h"
#include "markdown/agentlinkpolicy.h"
#include "markdown/markdownblockparser.h"

#include <QLocale>

namespace pellix::researchviews {

using research::ResearchProgress;
using research::ResearchReport;

QString shortDateTime(const QDateTime &when) {
    const QDateTime local = when.toLocalTime();
    const QLocale locale;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.remove(QStringLiteral(":ss"));  // some locales' short form keeps the seconds
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
           locale.toString(local.time(), time);
}

QString depthEntry(ResearchReport::Depth depth) {
    return research::depthLabel(depth) + QStringLiteral(" · ") + QString::number(research::depthSubQuestions(depth)) +
           QStringLiteral(" questions · up to ") + QString::number(research::depthMaxSources(depth)) +
           QStringLiteral(" sources");
}

QString stageText(const ResearchProgress &progress) {
    switch (progress.stage) {
    case ResearchProgress::Stage::planning: return QStringLiteral("Planning sub-questions…");
    case ResearchProgress::Stage::researching:
        return QStringLiteral("Researching ") + QString::number(progress.completedSubQuestions.size()) + u'/' +
               QString::number(progress.subQuestions.size()) + QStringLiteral("…");
    case ResearchProgress::Stage::synthesising: return QStringLiteral("Writing the report…");
    case ResearchProgress::Stage::done: return QStringLiteral("Done");
    }
    return {};
}

QString progressCounts(const ResearchProgress &progress) {
    return QString::number(progress.sourcesFound) + QStringLiteral(" sources · ") +
           QString::number(progress.completionCalls) + QStringLiteral(" model calls");
}

QString reportCaption(const ResearchReport &report) {
    QString caption = shortDateTime(report.createdAt) + QStringLiteral(" · ") +
                      (report.mode == ResearchReport::Mode::web ? QStringLiteral("web") : QStringLiteral("my files")) +
                      QStringLiteral(" · ") + research::depthLabel(report.depth) + QStringLiteral(" · ") +
                      QString::number(report.ledger.sources.size()) + QStringLiteral(" sources");
    if (!report.unverifiedClaims.isEmpty())
        caption += QStringLiteral(" · ") + QString::number(report.unverifiedClaims.size()) + QStringLiteral(" unverified");
    if (report.diffSummary) caption += QStringLiteral(" · compared");
    return caption;
}

namespace {

QString trimSpacesAndTabs(const QString &line) {
    qsizetype start = 0, end = line.size();
    while (start < end && (line[start] == u' ' || line[start] == u'\t')) ++start;
    while (end > start && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
    return line.mid(start, end - start);
}

}  // namespace

QList<ReportBlock> splitBlocks(const QString &markdown) {
    QList<ReportBlock> blocks;
    QStringList paragraph;
    const auto close = [&] {
        const QString text = paragraph.join(u'\n').trimmed();
        if (!text.isEmpty()) blocks.append({false, text});
        paragraph.clear();
    };
    for (const QString &raw : markdown.split(u'\n')) {
        const QString line = trimSpacesAndTabs(raw);
        if (line.isEmpty()) {
            close();
        } else if (line.startsWith(u'#')) {
            close();
            qsizetype marks = 0;
            while (marks < line.size() && line[marks] == u'#') ++marks;
            blocks.append({true, trimSpacesAndTabs(line.mid(marks))});
        } else {
            paragraph.append(line);
        }
    }
    close();
    return blocks;
}

QString paragraphMarkup(const QString &paragraph) {
    using markdown::MarkdownBlockParser;
    const auto text = MarkdownBlockParser::strippingUnsafeLinks(MarkdownBlockParser::inlineAttributedString(paragraph));
    return chatviews::richTextMarkup(text, chatviews::SourceFormulaPresenter::instance());
}

SourceRow sourceRow(const research::ResearchSource &source) {
    SourceRow row;
    row.number = u'[' + QString::number(source.id) + u']';
    const auto url = source.url();
    // Only a web address with a host is a link, as the chat's link policy has it: another
    // scheme, or a host-less "http:javascript:…", would hand the page's choice to the desktop.
    const bool web = url && (url->scheme() == QLatin1String("http") || url->scheme() == QLatin1String("https")) &&
                     markdown::AgentLinkPolicy::classify(source.locator).tappable;
    if (url) {
        if (web) row.link = url->toString();
        row.title = source.title.isEmpty() ? source.locator : source.title;
        row.detail = source.locator;
    } else {
        const qsizetype cut = source.locator.lastIndexOf(QStringLiteral("::"));
        row.title = source.title;
        row.detail = QStringLiteral("From your files · ") + (cut < 0 ? source.locator : source.locator.mid(cut + 2));
    }
    row.retrieved = QStringLiteral("Retrieved ") + shortDateTime(source.retrievedAt);
    return row;
}

}  // namespace pellix::researchviews
