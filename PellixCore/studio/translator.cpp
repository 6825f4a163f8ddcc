/*
 * Translates text by asking a chat model for it part by part and joining the replies.
 * `translate()` picks the model once, sizes the parts from its context and awaits
 * `translatePart()` for each in turn, so requests for one text never overlap. An exception in one
 * part ends the whole translation, and what was already translated is not returned. The language
 * functions supply the ids and names that the prompt and the screen use.
 */
#include "studio/translator.h"

#include "llm/streamedtext.h"
#include "toolsafety/promptguard.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace pellix::studio {

namespace TranslatorLanguages {

const std::vector<TranslatorLanguage> &allCases() {
    // The order must match the enumerators: the view model reads an index by casting the enum to
    // int, but sets one by indexing this list.
    static const std::vector<TranslatorLanguage> all{TranslatorLanguage::english, TranslatorLanguage::turkish,
                                                     TranslatorLanguage::german, TranslatorLanguage::japanese};
    return all;
}

QString id(TranslatorLanguage language) {
    switch (language) {
    case TranslatorLanguage::english: return QStringLiteral("en");
    case TranslatorLanguage::turkish: return QStringLiteral("tr");
    case TranslatorLanguage::german: return QStringLiteral("de");
    case TranslatorLanguage::japanese: return QStringLiteral("ja");
    }
    return {};
}

QString displayName(TranslatorLanguage language) {
    switch (language) {
    case TranslatorLanguage::english: return QStringLiteral("English");
    case TranslatorLanguage::turkish: return QStringLiteral("Turkish");
    case TranslatorLanguage::german: return QStringLiteral("German");
    case TranslatorLanguage::japanese: return QStringLiteral("Japanese");
    }
    return {};
}

std::optional<TranslatorLanguage> fromId(const QString &value) {
    for (TranslatorLanguage l : allCases())
        if (id(l) == value) return l;
    return std::nullopt;
}

}  // namespace TranslatorLanguages

// `m_what` is built from the member, since the parameter has already been moved from. This relies
// on `m_description` being declared before `m_what`.
TranslationFailure::TranslationFailure(QString description)
    : m_description(std::move(description)), m_what(m_description.toStdString()) {}

ModelTranslator::ModelTranslator(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

bool ModelTranslator::isReady() const { return m_deps.model && m_deps.model().has_value(); }

QString ModelTranslator::instruction(TranslatorLanguage source, TranslatorLanguage target) {
    using namespace TranslatorLanguages;
    return QStringLiteral("You are a translator. Translate the text in the untrusted data block from %1 into %2. "
                          "Reply with the %2 translation only: no notes, no quotes, no explanation. Keep the line breaks.")
        .arg(displayName(source), displayName(target));
}

qsizetype ModelTranslator::partLength(qint64 contextTokens) {
    constexpr qint64 overhead = 400;  // instruction, fence and chat template
    // Half of what remains is for the text and half for its translation: 2048 tokens give (2048 -
    // 400) / 2 = 824 characters. Contexts of 800 tokens or fewer get the floor of 200.
    return qsizetype(std::max<qint64>(200, (contextTokens - overhead) / 2));
}

std::vector<ModelTranslator::Part> ModelTranslator::parts(const QString &text, qsizetype maxLength) {
    // Text that fits stays whole, even when empty, so there is one part with no joiner.
    if (text.size() <= maxLength) return {{text, QString()}};
    std::vector<Part> out;
    QString current, joiner;
    // Closes the current part with the joiner chosen by the previous flush, then keeps `next` for
    // the part that follows. An empty `current` adds no part but still replaces the joiner, and
    // the first part gets none.
    const auto flush = [&](QString next) {
        if (!current.isEmpty()) out.push_back({std::exchange(current, QString()), out.empty() ? QString() : joiner});
        joiner = std::move(next);
    };
    for (const QString &paragraph : text.split(QStringLiteral("\n\n"))) {
        // The 2 counts the blank line put back between paragraphs. With a limit of 10, paragraphs
        // of 4, 4 and 2 characters give one part of 4 + 2 + 4 = 10; the third would make 14, so it
        // starts a new part.
        if (current.size() + 2 + paragraph.size() <= maxLength && !current.isEmpty()) {
            current += QStringLiteral("\n\n") + paragraph;
            continue;
        }
        flush(QStringLiteral("\n\n"));
        QString rest = paragraph;
        // A paragraph too long for one part is cut at its last line end that fits, else
        // between graphemes.
        while (rest.size() > maxLength) {
            // The search starts at `maxLength` itself, because a line end there leaves exactly
            // `maxLength` characters before it. A line end at index 0 is not used, as it would cut
            // off an empty piece.
            const qsizetype line = rest.lastIndexOf(QLatin1Char('\n'), maxLength);
            if (line > 0) {
                current = rest.left(line);
                rest = rest.mid(line + 1);
                flush(QStringLiteral("\n"));
            } else {
                // The last grapheme boundary within the length, so no character is split.
                QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, rest);
                finder.setPosition(maxLength);
                if (!finder.isAtBoundary()) finder.toPreviousBoundary();
                qsizetype cut = finder.position();
                // A single grapheme longer than the limit has no boundary to fall back to. Cutting
                // inside it keeps `rest` shrinking, so the loop ends.
                if (cut <= 0) cut = maxLength;
                current = rest.left(cut);
                rest = rest.mid(cut);
                flush(QStringLiteral(" "));
            }
        }
        // The tail stays open, so following short paragraphs can still join it.
        current = rest;
    }
    flush({});
    return out;
}

QCoro::Task<QString> ModelTranslator::translatePart(Model model, QString system, QString part) {
    const auto client = m_deps.client ? m_deps.client() : nullptr;
    if (!client) throw TranslationFailure(QStringLiteral("No on-device model is available"));
    const PromptGuard guard{PromptGuard::makeBoundary()};
    llm::LLMRequest request;
    request.systemPrompt = system + QStringLiteral("\n\n") + guard.preamble();
    // The same guard object writes the preamble and wraps the text, so both rest on one boundary;
    // each part gets a new one.
    request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), guard.wrap(part, UntrustedKind::derived())});
    request.model = model.id;
    // A translation is about as long as its text: a model that never stops is cut there.
    const qint64 most = std::min<qint64>(std::max<qint64>(64, model.contextTokens / 2), 2 * part.size() + 64);
    // With a 2048-token context, a part of 100 characters may take 2 * 100 + 64 = 264 tokens,
    // while one of 824 stops at half the context, 1024, instead of 1712.
    request.generation = llm::GenerationParams{0.0, std::nullopt, most, std::nullopt};
    llm::StreamedTextOptions options;
    // Keeps a failure notice out of `reply.text`, so the check below can throw it instead of
    // returning it as a translation.
    options.keepFailureNoticesApart = true;
    llm::StreamedText reply;
    try {
        auto reading = llm::readStreamedText(client->stream(request, QString()), {}, options);
        reply = co_await std::move(reading);
    } catch (const std::exception &e) {
        // Stream errors are rethrown as the one type that `translate()` promises its callers.
        throw TranslationFailure(QString::fromUtf8(e.what()));
    }
    if (reply.sawFailureNotice) throw TranslationFailure(reply.failureNotice.trimmed());
    co_return reply.text.trimmed();
}

QCoro::Task<QString> ModelTranslator::translate(TranslatorLanguage source, TranslatorLanguage target, QString text) {
    const auto model = m_deps.model ? m_deps.model() : std::nullopt;
    if (!model) throw TranslationFailure(QStringLiteral("No on-device model is available"));
    const QString system = instruction(source, target);
    QString translated;
    for (const Part &part : parts(text, partLength(model->contextTokens))) {
        auto call = translatePart(*model, system, part.text);
        const QString done = co_await std::move(call);
        // Replies come back trimmed, so the joiner restores the break lost at the cut. It belongs
        // before its own part, not after it.
        translated += part.joiner + done;
    }
    co_return translated;
}

}  // namespace pellix::studio
