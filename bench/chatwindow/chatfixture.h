/*
 * Builds a stored chat from little more than a message count: writeChat fills one thread, taking
 * its text from userQuestion and realisticReply in turn and its ids from chatMessageId, then saves
 * it through a context of the store. The text depends only on the message's index, so two runs
 * write the same chat, and a caller can name a message without opening the store. No state is kept
 * between calls.
 */
#pragma once

// The long chats the open benchmarks read: replies as models write them (paragraphs with inline
// marks and formulas, code, tables, lists, display formulas, now and then a heading or a quote),
// 2-5 KB each and all different, so no cache can share one reply's work with another's.
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QString>

#include <random>

namespace pellix::bench {

// Pads to five digits: 42 gives MSG-00042, so the ids sort as text in message order up to 99,999.
// chatopen_bench.cpp rebuilds the last id from the count alone and relies on this form.
inline QString chatMessageId(int i) { return QStringLiteral("MSG-%1").arg(i, 5, 10, QLatin1Char('0')); }

inline QString realisticReply(int i) {
    // The seed comes from the index alone, and mt19937 yields the same sequence with every
    // standard library. The plain remainder in pick keeps that, which uniform_int_distribution
    // would not promise; pick(n) returns 0 to n - 1, so n must be above zero.
    std::mt19937 rng(quint32(i) * 2654435761u + 17);
    const auto pick = [&rng](int n) { return int(rng() % quint32(n)); };
    const QString n = QString::number(i);
    const int target = 2048 + pick(3 * 1024);  // 2-5 KB
    QString text;
    if (pick(4) == 0) text += QStringLiteral("## Part %1 of the answer\n\n").arg(n);
    // Sections are added whole until the UTF-8 size reaches the target, so a reply may run past it
    // by less than one section.
    for (int section = 0; text.toUtf8().size() < target; ++section) {
        // Adding i rotates the order: reply 1 runs code, table, formula, list, quote, paragraph,
        // then code again, while reply 3 starts at the formula.
        switch ((section + i) % 6) {
        case 0:
            text += QStringLiteral(
                        "To scale **the values %1** without losing their order, multiply each one by $k = %1$ and "
                        "keep the *original* index beside it; `numpy` does this in one call, and the cost stays "
                        "$O(n)$ for $n$ values. A [short note](https://example.org/notes/%1) explains why the "
                        "order matters when two values are equal.\n\n")
                        .arg(n);
            break;
        case 1:
            text += QStringLiteral(
                        "```python\nimport numpy as np\n\n\ndef scale(values, k=%1):\n    \"\"\"Scale every value "
                        "by k, keeping the order.\"\"\"\n    arr = np.asarray(values, dtype=float)\n    order = "
                        "np.argsort(arr, kind=\"stable\")\n    return arr[order] * k, order\n\n\nprint(scale([3, 1, "
                        "2], k=%1))\n```\n\n")
                        .arg(n);
            break;
        case 2:
            // The products are widened to qint64 first, since a cube leaves the range of a 32-bit
            // int from i = 1,291 on.
            text += QStringLiteral(
                        "| n | square | cube | note |\n|---:|---:|---:|:---|\n| 1 | 1 | 1 | the unit |\n| 2 | 4 | 8 | "
                        "**even** |\n| 3 | 9 | 27 | odd |\n| %1 | %2 | %3 | `case %1` |\n\n")
                        .arg(n)
                        .arg(qint64(i) * i)
                        .arg(qint64(i) * i * i);
            break;
        case 3:
            text += QStringLiteral("$$\\int_0^{%1} x^2\\,dx = \\frac{%1^3}{3} = \\sum_{k=1}^{\\infty} \\frac{1}{k^2}$$\n\n")
                        .arg(n);
            break;
        case 4:
            text += QStringLiteral(
                        "1. Read the input, %1 lines at a time.\n2. Check each line with $x_i \\ge 0$; skip the "
                        "rest.\n3. Write the result:\n   - as CSV for the sheet\n   - as JSON for the service, "
                        "with `indent=2`\n\n")
                        .arg(n);
            break;
        default:
            text += QStringLiteral(
                        "> The ratio $\\frac{a_%1}{b_%1}$ tends to $e$ as the run grows, so a *fixed* threshold "
                        "is safe here.\n\n");
            break;
        }
    }
    return text;
}

inline QString userQuestion(int i) {
    return QStringLiteral("Question %1: how would you scale these values and keep their order in the output?").arg(i);
}

// Writes a thread of `count` messages, a question then its reply, into a new store file.
inline bool writeChat(const QString &path, const QString &threadId, int count) {
    auto container = store::ModelContainer::open(path);
    if (!container) return false;
    auto context = (*container)->makeContext();
    if (!context) return false;
    auto thread = store::ChatThread::make();
    thread->setId(threadId);
    thread->setTitle(QStringLiteral("A long chat"));
    thread->select(QStringLiteral("bench"), QStringLiteral("bench-model"));
    (*context)->insert(thread);
    const qint64 start = 1'700'000'000'000'000;  // microseconds
    store::MessageList messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Even indexes ask and odd ones answer, so an even count ends with a reply: of 1,000
        // messages the last is MSG-00999, the assistant's.
        const bool user = i % 2 == 0;
        // Dates lie one second apart, so ordering by date and by index agree.
        messages.append(store::ChatMessage::make(chatMessageId(i),
                                                 user ? store::MessageRole::user : store::MessageRole::assistant,
                                                 user ? userQuestion(i) : realisticReply(i),
                                                 store::fromMicroseconds(start + qint64(i) * 1'000'000)));
    }
    thread->setMessages(messages);
    return (*context)->save().has_value();
}

}  // namespace pellix::bench
