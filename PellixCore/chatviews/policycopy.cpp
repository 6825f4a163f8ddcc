#include "chatviews/policycopy.h"

#include "context/contextplanner.h"

#include <QLocale>

namespace pellix::chatviews {

QString PolicyCopy::readingAndSettings(Platform platform) {
    const QString r = platform == Platform::mac ? QStringLiteral("Right-click") : QStringLiteral("Press and hold");
    // The size the engine plans with when the chat has no context length of its own.
    const QString workingLimit = QLocale(QLocale::English, QLocale::UnitedKingdom)
                                     .toString(context::ContextBudget::defaultWorkingLimit);
    const QStringList lines{
        QStringLiteral("Formulas"),
        QStringLiteral("When the AI writes maths in LaTeX, between $ ... $ or \\( ... \\) inside a sentence, or between "
                       "$$ ... $$ or \\[ ... \\] on its own line, Pellix draws it as a proper formula on ") +
            device(platform) +
            QStringLiteral(", with no network and no script. Money such as '$5 and $10', and code, are left as plain "
                           "text. VoiceOver reads a formula as words. ") +
            r + QStringLiteral(" a formula to copy its LaTeX. A formula Pellix cannot draw is shown as its source."),
        QString(),
        QStringLiteral("Tables, lists and code"),
        QStringLiteral("Replies show headings, bullet and numbered lists, task lists with checkboxes, tables and code "
                       "blocks with a Copy button, the same on iPhone, iPad and Mac. Text sizes up to the largest "
                       "accessibility size are supported."),
        QString(),
        QStringLiteral("Edit and resend"),
        r + QStringLiteral(" a message you sent and choose Edit and Resend. The old message and everything after it "
                           "are kept, not deleted; a 1/2 switcher under the message flips between the versions and "
                           "what followed each."),
        QString(),
        QStringLiteral("Chat settings"),
        QStringLiteral("The sliders button in a chat opens temperature, top-p, maximum reply length, reasoning effort "
                       "and context length for that chat. Only the settings the chat's model accepts are shown, "
                       "anything left on Default is not sent, and they are stored with the chat. Reset to default "
                       "clears them."),
        QString(),
        QStringLiteral("Long chats"),
        QStringLiteral("When a chat grows past its context length (about ") + workingLimit +
            QStringLiteral(" tokens if you have not chosen one), the earliest messages are summarised by the chat's "
                           "own model, under the same consent and monthly cap as a normal message. With a cloud model "
                           "that means those earlier messages are sent to that provider to write the summary. A "
                           "'Summarised earlier messages' row marks the place and opens to show the summary. The "
                           "original messages stay in the chat and are never deleted; from then on the model is given "
                           "the summary in their place."),
    };
    return lines.join(QLatin1Char('\n'));
}

QString PolicyCopy::tipReadingAndSettings(Platform) {
    return QStringLiteral("Formulas are drawn from LaTeX, Edit and Resend keeps the old version behind a 1/2 switcher, "
                          "and the sliders button sets temperature, top-p, reply length, reasoning effort and context "
                          "length for one chat. Long chats are summarised visibly, never deleted.");
}

}  // namespace pellix::chatviews
