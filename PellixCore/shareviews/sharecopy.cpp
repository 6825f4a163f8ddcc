/*
 * Formats the share texts that depend on a value, and builds the lookup table of the fixed ones.
 * The functions keep no state apart from two constant tables built on first use, and they take
 * names, dates and sizes as given and place them in English sentences. Counts go through one small
 * helper where only the ending differs, and sizes and waiting times pass through threshold rules
 * that pick the unit. Enum and raw-kind values that are not recognised get a general text instead
 * of an empty one.
 */
#include "shareviews/sharecopy.h"

#include <array>
#include <charconv>

namespace pellix::shareviews::ShareCopy {

namespace {
// The singular is a complete phrase, while the plural is appended directly to the number and so
// must begin with a space. Only 1 is singular: with the message texts, 0 gives "0 messages".
QString counted(qint64 n, const char *singular, const char *plural) {
    return n == 1 ? QString::fromLatin1(singular) : QString::number(n) + QLatin1String(plural);
}

// The C library's fixed form ("%.Nf", ties to even on the exact binary value) without the
// process locale's decimal separator.
QString fixed(double value, int decimals) {
    // 64 characters are ample for bytes(): the largest qint64 size comes out as 8796093022208.0,
    // which is 15 characters.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the length has to come from the returned end
    // pointer.
    return QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
}

// Ceiling division of a positive value without the overflow of adding the divisor first.
qint64 roundedUp(qint64 value, qint64 by) { return (value - 1) / by + 1; }
}  // namespace

// The key is the constant's own name turned into a string, so the two cannot drift apart. Renaming
// a constant therefore also changes the key by which it is looked up, and a lookup written as a
// string elsewhere would not be caught by the compiler.
#define PELLIX_SHARE_KEY(name) {QStringLiteral(#name), name}
// The table is built on the first call and kept until the program ends, so the returned reference
// stays valid. A misspelt name here does not compile, but a new constant is not picked up by
// itself: it has to be added to this list by hand. Texts that need a value come from the functions
// below and have no key.
const QHash<QString, QString> &byKey() {
    static const QHash<QString, QString> table{
        PELLIX_SHARE_KEY(settingsTitle), PELLIX_SHARE_KEY(settingsSubtitle), PELLIX_SHARE_KEY(openRowTitle),
        PELLIX_SHARE_KEY(openRowSubtitle), PELLIX_SHARE_KEY(settingsUnavailable), PELLIX_SHARE_KEY(menuItem), PELLIX_SHARE_KEY(menuItemPack),
        PELLIX_SHARE_KEY(helpTitle), PELLIX_SHARE_KEY(helpDescription),
        PELLIX_SHARE_KEY(reviewTitle), PELLIX_SHARE_KEY(back), PELLIX_SHARE_KEY(loading), PELLIX_SHARE_KEY(missing),
        PELLIX_SHARE_KEY(intro), PELLIX_SHARE_KEY(neverIncluded), PELLIX_SHARE_KEY(titleLabel), PELLIX_SHARE_KEY(noteLabel),
        PELLIX_SHARE_KEY(contentHeading), PELLIX_SHARE_KEY(include), PELLIX_SHARE_KEY(redact), PELLIX_SHARE_KEY(unredact),
        PELLIX_SHARE_KEY(leftOut), PELLIX_SHARE_KEY(redactedNote), PELLIX_SHARE_KEY(speakerUser),
        PELLIX_SHARE_KEY(speakerAssistant), PELLIX_SHARE_KEY(speakerSystem), PELLIX_SHARE_KEY(titleAndNote),
        PELLIX_SHARE_KEY(decisionRow), PELLIX_SHARE_KEY(expand), PELLIX_SHARE_KEY(collapse), PELLIX_SHARE_KEY(suggestModels),
        PELLIX_SHARE_KEY(suggestModelsBody), PELLIX_SHARE_KEY(create), PELLIX_SHARE_KEY(creating), PELLIX_SHARE_KEY(retry),
        PELLIX_SHARE_KEY(startOver),
        PELLIX_SHARE_KEY(bannerUnavailable), PELLIX_SHARE_KEY(bannerServerOff), PELLIX_SHARE_KEY(bannerSignIn),
        PELLIX_SHARE_KEY(openPlus),
        PELLIX_SHARE_KEY(findingsHeading), PELLIX_SHARE_KEY(findingsNone), PELLIX_SHARE_KEY(findingsDisclaimer),
        PELLIX_SHARE_KEY(findingMasked), PELLIX_SHARE_KEY(findingKept), PELLIX_SHARE_KEY(mask), PELLIX_SHARE_KEY(keep),
        PELLIX_SHARE_KEY(meterHeading), PELLIX_SHARE_KEY(meterNear), PELLIX_SHARE_KEY(meterOver),
        PELLIX_SHARE_KEY(expiryHeading),
        PELLIX_SHARE_KEY(confirmTitle), PELLIX_SHARE_KEY(confirmGo), PELLIX_SHARE_KEY(confirmBack),
        PELLIX_SHARE_KEY(createdTitle), PELLIX_SHARE_KEY(linkLabel), PELLIX_SHARE_KEY(send), PELLIX_SHARE_KEY(copy),
        PELLIX_SHARE_KEY(done), PELLIX_SHARE_KEY(copied), PELLIX_SHARE_KEY(linkNeverLeaves),
        PELLIX_SHARE_KEY(failSignIn), PELLIX_SHARE_KEY(failLimit), PELLIX_SHARE_KEY(failTooLarge),
        PELLIX_SHARE_KEY(failRateUnknown), PELLIX_SHARE_KEY(failModuleOff), PELLIX_SHARE_KEY(failUnconfirmed),
        PELLIX_SHARE_KEY(failInternal), PELLIX_SHARE_KEY(failCouldNotSave), PELLIX_SHARE_KEY(failViewer),
        PELLIX_SHARE_KEY(failOther), PELLIX_SHARE_KEY(failOpenLinks),
        PELLIX_SHARE_KEY(pendingTitle), PELLIX_SHARE_KEY(pendingDiscard), PELLIX_SHARE_KEY(pendingDone),
        PELLIX_SHARE_KEY(pendingFailed), PELLIX_SHARE_KEY(pendingDiscarded),
        PELLIX_SHARE_KEY(manageTitle), PELLIX_SHARE_KEY(manageIntro), PELLIX_SHARE_KEY(copyDeviceNote),
        PELLIX_SHARE_KEY(manageEmpty), PELLIX_SHARE_KEY(manageSignedOut), PELLIX_SHARE_KEY(manageOffline),
        PELLIX_SHARE_KEY(manageFailed), PELLIX_SHARE_KEY(manageModuleOff), PELLIX_SHARE_KEY(manageRate),
        PELLIX_SHARE_KEY(refresh), PELLIX_SHARE_KEY(manageOpenLink),
        PELLIX_SHARE_KEY(rowOtherDevice), PELLIX_SHARE_KEY(rowOtherDeviceHint), PELLIX_SHARE_KEY(rowRevoked),
        PELLIX_SHARE_KEY(rowHidden), PELLIX_SHARE_KEY(rowUnknown), PELLIX_SHARE_KEY(rowActive), PELLIX_SHARE_KEY(viewsNote),
        PELLIX_SHARE_KEY(revoke), PELLIX_SHARE_KEY(revokeTitle), PELLIX_SHARE_KEY(revokeBody), PELLIX_SHARE_KEY(cancel),
        PELLIX_SHARE_KEY(revokeDone), PELLIX_SHARE_KEY(revokeGone), PELLIX_SHARE_KEY(revokeUnconfirmed),
        PELLIX_SHARE_KEY(revokeSignIn), PELLIX_SHARE_KEY(revokeRate), PELLIX_SHARE_KEY(revokeFailed),
        PELLIX_SHARE_KEY(remove),
        PELLIX_SHARE_KEY(openTitle), PELLIX_SHARE_KEY(openPasteLabel), PELLIX_SHARE_KEY(openPastePrompt),
        PELLIX_SHARE_KEY(paste), PELLIX_SHARE_KEY(open), PELLIX_SHARE_KEY(openIntro), PELLIX_SHARE_KEY(openLoading),
        PELLIX_SHARE_KEY(openBadLink), PELLIX_SHARE_KEY(openNotAvailable), PELLIX_SHARE_KEY(openCannot),
        PELLIX_SHARE_KEY(openOffline), PELLIX_SHARE_KEY(openRate), PELLIX_SHARE_KEY(openModuleOff),
        PELLIX_SHARE_KEY(openUnsupported), PELLIX_SHARE_KEY(openFailed), PELLIX_SHARE_KEY(openConversation),
        PELLIX_SHARE_KEY(openDecision), PELLIX_SHARE_KEY(openBrowserHint), PELLIX_SHARE_KEY(openInBrowser),
        PELLIX_SHARE_KEY(packIntro), PELLIX_SHARE_KEY(packRiskHeading), PELLIX_SHARE_KEY(packAgents),
        PELLIX_SHARE_KEY(packPersonas), PELLIX_SHARE_KEY(packUseModels), PELLIX_SHARE_KEY(packUseModelsBody),
        PELLIX_SHARE_KEY(packAdd), PELLIX_SHARE_KEY(packNothing), PELLIX_SHARE_KEY(packImportedBefore),
        PELLIX_SHARE_KEY(packFailed), PELLIX_SHARE_KEY(packTeamGoal), PELLIX_SHARE_KEY(packPrompt),
        PELLIX_SHARE_KEY(report), PELLIX_SHARE_KEY(reportBody), PELLIX_SHARE_KEY(reportDetails),
        PELLIX_SHARE_KEY(reportSend), PELLIX_SHARE_KEY(reportDone), PELLIX_SHARE_KEY(reportGone),
        PELLIX_SHARE_KEY(reportRate), PELLIX_SHARE_KEY(reportOffline), PELLIX_SHARE_KEY(reportFailed),
    };
    return table;
}
#undef PELLIX_SHARE_KEY

QString includeLabel(const QString &what) { return QStringLiteral("Include ") + what; }
QString maskLabel(const QString &kindName) { return QStringLiteral("Mask the ") + kindName; }
QString keepLabel(const QString &kindName) { return QStringLiteral("Keep the ") + kindName + QStringLiteral(" in the link"); }

QString attachmentsNotShared(qint64 count) {
    // The whole phrase is switched, not just the noun, because the verb changes too: "1 attachment
    // is", "2 attachments are".
    return counted(count, "1 attachment is not shared", " attachments are not shared");
}

QString findingsCount(qint64 found, qint64 masked) {
    // Both numbers are printed as given; masked is expected to be the part of found that is
    // masked, and nothing here checks it.
    return QString::number(found) + QStringLiteral(" found, ") + QString::number(masked) + QStringLiteral(" masked");
}

// Puts the kind and its state into one phrase. Masked wins over secret, so the secret flag matters
// only for a finding left visible: an unmasked secret reads "will be shared, kept on purpose",
// while an unmasked phone number that is not secret reads "Phone number, left as written".
QString findingSpoken(const QString &kind, bool masked, bool secret) {
    const QString state = masked ? QStringLiteral("masked")
                        : secret ? QStringLiteral("will be shared, kept on purpose")
                                 : QStringLiteral("left as written");
    return kind + QStringLiteral(", ") + state;
}

QString kindName(const QString &rawKind) {
    // The raw kinds are matched exactly, including case, so "Email" would not find "email".
    static const QHash<QString, QString> names{
        {QStringLiteral("email"), QStringLiteral("E-mail address")},
        {QStringLiteral("phone"), QStringLiteral("Phone number")},
        {QStringLiteral("card"), QStringLiteral("Card number")},
        {QStringLiteral("api_key"), QStringLiteral("API key or private key")},
        {QStringLiteral("token"), QStringLiteral("Token or password")},
        {QStringLiteral("address"), QStringLiteral("Address")},
        {QStringLiteral("national_id"), QStringLiteral("National ID number")},
        {QStringLiteral("bank_account"), QStringLiteral("Bank account")},
        {QStringLiteral("ip_address"), QStringLiteral("IP address")},
    };
    // A kind added elsewhere without a name here still reads sensibly as "Private detail".
    return names.value(rawKind, QStringLiteral("Private detail"));
}

QString meterText(const QString &first, const QString &second) { return first + QStringLiteral(" of ") + second; }

// The parameter hides the helper counted() in this function. The noun goes with the limit, so it
// is plural even for one message: "1 of 2000 messages".
QString meterMessages(qint64 counted, qint64 limit) {
    return QString::number(counted) + QStringLiteral(" of ") + QString::number(limit) + QStringLiteral(" messages");
}

QString expiryOption(qint64 days) { return counted(days, "1 day", " days"); }

// Picks the unit by size: up to 1023 as bytes, then whole kilobytes, then megabytes with one
// decimal. 1024 gives "1 KB" and 1048576 gives "1.0 MB".
QString bytes(qint64 size) {
    if (size <= 1023)
        return QString::number(size) + QStringLiteral(" bytes");
    // The factor is a power of two and so exact in binary. Halves therefore reach the rounding as
    // true ties and go to the even neighbour: 1536 bytes is 1.5 and gives "2 KB", 2560 bytes is
    // 2.5 and also gives "2 KB".
    const double kilobytes = double(size) * (1.0 / 1024.0);
    // The unit is chosen before rounding, so 1048575 bytes, just under the limit, reads "1024 KB"
    // and not "1.0 MB".
    if (kilobytes < 1024.0)
        return fixed(kilobytes, 0) + QStringLiteral(" KB");
    return fixed(kilobytes / 1024.0, 1) + QStringLiteral(" MB");
}

// The limits in these sentences (200 bytes, 2,000 messages, 2 MB, 12 agents, 20 personas) are
// written out by hand. When a limit changes where it is enforced, its sentence has to be changed
// here too.
QString problem(share::ShareReviewProblem problem) {
    using P = share::ShareReviewProblem;
    // Without a default label, compilers can warn when a new enumerator has no case. The return
    // after the switch covers a value that matches none of them.
    switch (problem) {
    case P::titleEmpty: return QStringLiteral("Give the link a title.");
    case P::titleTooLong: return QStringLiteral("The title is too long. Keep it under 200 bytes.");
    case P::notesTooLong: return QStringLiteral("The note is too long.");
    case P::nothingSelected: return QStringLiteral("Choose at least one thing to share.");
    case P::tooManyMessages: return QStringLiteral("Too many messages. A link holds at most 2,000.");
    case P::messageTooLarge: return QStringLiteral("One message is too large for a link.");
    case P::messagesTooLarge: return QStringLiteral("The messages are too large together.");
    case P::documentTooLarge: return QStringLiteral("The whole link would be larger than 2 MB.");
    case P::tooManyAgents: return QStringLiteral("Too many agents. A pack holds at most 12.");
    case P::tooManyPersonas: return QStringLiteral("Too many personas. A pack holds at most 20.");
    case P::promptTooLarge: return QStringLiteral("A prompt is too long for a pack.");
    case P::nameTooLong: return QStringLiteral("A name is too long.");
    case P::fieldTooLarge: return QStringLiteral("A field is too long.");
    }
    return QStringLiteral("A field is too long.");
}

// The full stop after the inserted list is added here, so kept must come without one.
QString confirmBody(const QString &kept) {
    return QStringLiteral("This link will contain: ") + kept + QStringLiteral(". Anyone with the link can read it.");
}

// The expiry must be a finished date text that fits after "on"; this function does no date
// formatting.
QString createdBody(const QString &expiry) {
    return QStringLiteral("It stops working on ") + expiry
         + QStringLiteral(". Anyone with this link can read what you shared, so only send it to people you trust.");
}

// Turns a number of seconds into a rough waiting time that is never shorter than the real one. 89
// gives "89 seconds", 90 gives "2 minutes", 5340 gives "89 minutes" and 5341 gives "2 hours".
std::optional<QString> wait(std::optional<qint64> seconds) {
    // Besides having no useful text, zero and negative values must stop here because roundedUp()
    // holds only for positive ones.
    if (!seconds || *seconds <= 0)
        return std::nullopt;
    const qint64 s = *seconds;
    // Seconds run up to 89, so the minute branch starts at 2 and needs no singular form.
    if (s < 90)
        return counted(s, "1 second", " seconds");
    const qint64 minutes = roundedUp(s, 60);
    // 5340 is 89 times 60. One second more rounds up to 90 minutes and so to 2 hours, which is why
    // "1 hours" cannot occur.
    if (s <= 5340)
        return QString::number(minutes) + QStringLiteral(" minutes");
    // Rounding up the already rounded minutes gives the same result as rounding up from the
    // seconds: 7200 stays at 2 hours, 7201 becomes 121 minutes and then 3 hours.
    return QString::number(roundedUp(minutes, 60)) + QStringLiteral(" hours");
}

// The parameter hides the function wait() and is meant to hold its text, such as "2 minutes"; the
// full stop is added here.
QString failRate(const QString &wait) {
    return QStringLiteral("You have created many links. Try again in ") + wait + QLatin1Char('.');
}

QString blocked(share::ShareAvailability availability) {
    using A = share::ShareAvailability;
    switch (availability) {
    // An empty text means that nothing blocks sharing, so a caller can test it before showing a
    // banner.
    case A::available: return {};
    case A::unavailable: return bannerUnavailable;
    case A::serverOff: return bannerServerOff;
    case A::notSignedIn: return bannerSignIn;
    }
    // A value outside the enumerators is treated as unavailable, not as available.
    return bannerUnavailable;
}

// The title is set in typographic quotation marks and used unchanged. The words "Try again" in
// this text are the label held in retry, so the two should be changed together.
QString pendingBody(const QString &title) {
    return QStringLiteral("\u201C") + title
         + QStringLiteral("\u201D was sent but no answer arrived. Try again sends the same request again, with the same "
                          "request key, so the server can recognise it. If a duplicate ever shows in your list you can "
                          "revoke it.");
}

// Comparing an empty optional with a string is false, so a row without a kind passes all three
// tests and gets the same general text as an unknown kind.
QString rowKind(const std::optional<QString> &rawKind) {
    if (rawKind == QStringLiteral("transcript"))
        return QStringLiteral("Conversation");
    if (rawKind == QStringLiteral("decision"))
        return QStringLiteral("Decision record");
    if (rawKind == QStringLiteral("agent_pack"))
        return QStringLiteral("Agent pack");
    return QStringLiteral("Share link");
}

// The date comes in already formatted; choosing between this text and rowExpired() is the caller's
// decision, since no clock is read here.
QString rowExpires(const QString &date) { return QStringLiteral("Stops working ") + date; }
QString rowExpired(const QString &date) { return QStringLiteral("Expired ") + date; }

QString rowViews(qint64 views) {
    // The singular sentence is written out in full because the word "times" comes after the
    // number; 0 gives "Opened 0 times".
    return views == 1 ? QStringLiteral("Opened 1 time") : QStringLiteral("Opened ") + QString::number(views) + QStringLiteral(" times");
}

// This and the next two labels name the link's title, so that the same action on several rows can
// be told apart.
QString copyLabel(const QString &title) { return QStringLiteral("Copy the link for ") + title; }
QString sendLabel(const QString &title) { return QStringLiteral("Share the link for ") + title; }
QString revokeLabel(const QString &title) { return QStringLiteral("Revoke the link for ") + title; }
QString messageCount(qint64 count) { return counted(count, "1 message", " messages"); }
QString packHeading(const QString &name) { return QStringLiteral("Agent pack: ") + name; }
QString packAddItem(const QString &name) { return QStringLiteral("Add ") + name; }

QString packSuggestedModel(const QString &provider, const QString &model) {
    return QStringLiteral("Suggests ") + provider + QStringLiteral(": ") + model;
}

// The note in brackets belongs to the promise in packAdded() and packIntro that imported agents
// start without tools.
QString packSuggestedTools(const QString &tools) { return QStringLiteral("Asks for tools (not turned on): ") + tools; }

// Each noun gets its plural ending separately, so 1 and 2 give "Added 1 agent and 2 personas", and
// 0 counts as plural. The sentence about tools is a fixed part of the text and does not check any
// setting.
QString packAdded(qint64 agents, qint64 personas) {
    return QStringLiteral("Added ") + QString::number(agents) + QStringLiteral(" agent") + (agents == 1 ? QString() : QStringLiteral("s"))
         + QStringLiteral(" and ") + QString::number(personas) + QStringLiteral(" persona")
         + (personas == 1 ? QString() : QStringLiteral("s"))
         + QStringLiteral(". Tools are off for imported agents; you can turn them on in each agent's settings, as for "
                          "any agent.");
}

QString reportReason(share::ShareReportReason reason) {
    using R = share::ShareReportReason;
    switch (reason) {
    case R::illegalContent: return QStringLiteral("Illegal content");
    case R::harassment: return QStringLiteral("Harassment or abuse");
    case R::spamOrScam: return QStringLiteral("Spam or a scam");
    case R::malware: return QStringLiteral("Malware or phishing");
    // Has the same text as the fallback below, so an unrecognised reason is never shown as a
    // specific accusation.
    case R::other: return QStringLiteral("Something else");
    }
    return QStringLiteral("Something else");
}

// The text tells the reader that the address stops before the # sign, but nothing is cut off here:
// the caller must pass the link with that part already removed, or the key would be displayed for
// sending by e-mail.
QString takedownHint(const QString &linkWithoutKey, const QString &supportEmail) {
    return QStringLiteral("To ask for a link to be removed, e-mail ") + supportEmail
         + QStringLiteral(" with this address, which stops before the # sign and does not include the key: ") + linkWithoutKey;
}

}  // namespace pellix::shareviews::ShareCopy
