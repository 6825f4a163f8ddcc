#include "local/appleadapter.h"

#include "adapters/adapterstream.h"
#include "async/sleep.h"

#include <QStringList>

namespace pellix::local {

QString AppleAdapter::notAvailableText() {
    return QStringLiteral(
        "⚠️ **Apple Intelligence Not Available**\n\nApple Intelligence requires **iOS 26** or later with a supported "
        "device.\n\n**To use Apple Intelligence:**\n1. Update to iOS 26 or later\n2. Go to **Settings → Apple "
        "Intelligence & Siri**\n3. Enable Apple Intelligence\n4. Wait for the models to download\n\n*In the meantime, "
        "try other providers like OpenAI, Gemini, or Ollama.*");
}

async::AsyncStream<llm::LLMEvent> AppleAdapter::stream(const llm::LLMRequest &, const QString &) {
    return adapters::startProducer([](adapters::EventSender out, std::stop_token stop) -> QCoro::Task<void> {
        const QStringList words = notAvailableText().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) {
            llm::LLMEvent e;
            e.tokenDelta = i == 0 ? words[i] : QStringLiteral(" ") + words[i];
            e.isFailureNotice = true;  // not the model's words: nothing may keep it as a reply
            if (!out.send(std::move(e))) co_return;
            co_await async::sleepFor(wordPause, stop);
            if (stop.stop_requested()) co_return;
        }
        llm::LLMEvent done;
        done.isStop = true;
        out.send(std::move(done));
        out.finish();
    });
}

}  // namespace pellix::local
