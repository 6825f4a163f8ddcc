#pragma once

#include <QString>

#include <functional>

namespace pellix::voice {

// A piece of a Markdown reply as plain words for a speech synthesiser: code is announced once,
// formulas are read in words, links and images give their text, markup disappears. Pure; any
// thread.
class SpeechText {
public:
    static inline const QString codePlaceholder = QStringLiteral("Code is shown on screen.");

    // describeFormula turns a formula's source into words (the math reader).
    static QString clean(const QString &text, const std::function<QString(const QString &)> &describeFormula);
};

}  // namespace pellix::voice
