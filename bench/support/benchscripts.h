#pragma once

#include <QString>

#include <iterator>

namespace pellix::bench {

// A piece of text in each of the scripts a reply is written in: words of ASCII letters, Cyrillic
// or CJK prose, emoji as models write them (some with a presentation selector or a skin tone),
// then the scripts with clusters of several code points: Thai, Devanagari and Tamil with their
// vowel signs and conjuncts, Khmer with its subscripts, Arabic with its vowel marks, Korean in
// conjoining jamo, and emoji sequences (families and other ZWJ sequences, flags, skin tones), and
// Markdown as models stream it, whose line breaks and quotes come escaped in JSON.
inline const char *const scriptNames[] = {"ascii", "cyrillic", "cjk", "emoji", "thai", "devanagari", "tamil", "khmer",
                                          "arabic with marks", "hangul jamo", "emoji sequences", "markdown"};
constexpr int scriptCount = int(std::size(scriptNames));

inline QString scriptPiece(int script) {
    const QString pieces[] = {
        QStringLiteral("Sure, here is the plan for the week. "),
        QStringLiteral("Конечно, вот план на неделю. "),
        QStringLiteral("好的，这是本周的计划。"),
        QStringLiteral("😀🚀👍🏽✅⚠️🎉 "),
        QStringLiteral("แน่นอน นี่คือแผนสำหรับสัปดาห์นี้ "),
        QStringLiteral("ज़रूर, यह इस सप्ताह की योजना है। "),
        QStringLiteral("நிச்சயமாக, இந்த வாரத்திற்கான திட்டம் இதோ. "),
        QStringLiteral("ពិតណាស់ នេះជាផែនការសម្រាប់សប្ដាហ៍នេះ។ "),
        QStringLiteral("بِالتَّأْكِيدِ، هَذِهِ هِيَ خُطَّةُ الْأُسْبُوعِ. "),
        QStringLiteral("\u1112\u1161\u11AB\u1100\u116E\u11A8\u110B\u1165 \u1100\u1168\u1112\u116C\u11A8 "),
        QStringLiteral("👩‍💻👨‍👩‍👧🇬🇧🇫🇷👍🏽🏳️‍🌈🧑🏿‍🚀 "),
        QStringLiteral("\n- **Mon:** \"gym\"\n"),
    };
    return pieces[script];
}

}  // namespace pellix::bench
