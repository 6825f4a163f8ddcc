#pragma once

#include <QString>

// User-facing texts of consent, currency and cost estimation.
namespace pellix::budget::copy {

inline QString consentRequired(const QString &providerId) {
    return QStringLiteral("Cloud AI is switched off until you allow it. Open Pellix, then Settings › Privacy & Data, "
                          "and review the data-sharing notice. Nothing was sent to ")
        + providerId + QStringLiteral(".");
}

inline const QString consentNoticeTitle = QStringLiteral("Before this is sent to another service");
inline const QString consentNoticeSystemImage = QStringLiteral("shield");
inline const QString consentNoticeDecline = QStringLiteral("Not now");
inline const QString consentNoticeAgree = QStringLiteral("I understand, continue");

// This build keeps its data on the computer it runs on; there is no sync service behind it.
inline QString consentNoticeBody(const QString &providerName, const QString &dataDescription) {
    return QStringLiteral("This uses ") + providerName + QStringLiteral(", a service outside Pellix, so ")
        + dataDescription
        + QStringLiteral(" will be sent to it under your own API key (where one is used) and its privacy terms. "
                         "When you use a service you connected yourself, Pellix does not route your requests "
                         "through a server of its own and adds no analytics. (Pellix Included, part of Plus, is "
                         "different and has its own notice.) Separately, your saved chats and memories stay in "
                         "your own user folder on this computer and Pellix copies them to no server; you can "
                         "withdraw this consent at any time in Settings › Privacy & Data.");
}

inline QString approxFootnote(const QString &ratesAsOf) {
    return QStringLiteral("Your budget and costs are in US dollars, which is what providers bill. Amounts marked "
                          "\u201Capprox.\u201D convert them at rates from ")
        + ratesAsOf + QStringLiteral(" that ship with the app (no lookup is made), so they are a guide, not a quote.");
}

inline const QString priceFootnoteStart = QStringLiteral("Cost estimates are based on published API pricing as of ");
inline const QString priceFootnoteMiddle = QStringLiteral(
    ". Actual charges may vary based on your provider plan. Local models are free; a model the table does not know "
    "is priced at its provider's baseline and marked Estimate.");
inline const QString priceFootnoteNoLiveList = QStringLiteral(
    " OpenRouter models use rough ranges (marked Estimate). With an OpenRouter key and cloud AI allowed, the app "
    "fetches OpenRouter's public price list (it sends none of your content) to replace them.");
inline QString priceFootnoteLiveList(const QString &fetched) {
    return QStringLiteral(" OpenRouter models use OpenRouter's own price list, last fetched ") + fetched
        + QStringLiteral(", and are marked Live price.");
}

// What the month's spend counts and what the cap stops, as the usage screen and the guide say it.
inline const QString countedRequests = QStringLiteral(
    "The spend counts what each request to a cloud model reports it used: chats (with their titles, suggestions and "
    "the summaries of long chats), agents, roundtables, research, Work, meetings, memory, comparisons and spoken "
    "replies. Image generation and embeddings are neither counted nor stopped at the cap. Ollama replies report no "
    "token counts here: the cap stops them, but they add nothing to the spend.");

inline const QString badgeLivePrice = QStringLiteral("Live price");
inline const QString badgeEstimate = QStringLiteral("Estimate");

inline const QString ledgerSaveFailed = QStringLiteral("Cache usage ledger could not be saved: ");

}  // namespace pellix::budget::copy
