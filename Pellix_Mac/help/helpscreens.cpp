/*
 * Turns the help tables of helpcontent into QVariant rows for the QML help screens. Each list
 * method passes m_capabilities to the help:: function of the same name, which does the filtering,
 * and maps what comes back to string keys. Rows are built anew on each read and nothing is cached,
 * so a read after refreshGuide() applies the filter again.
 */
#include "Pellix_Mac/help/helpscreens.h"

#include "Pellix_Mac/help/helpcontent.h"

namespace pellix::help {

namespace {

// Leaves out needs and tool: the filter has already used them.
QVariantMap card(const FeatureCard &c) {
    return {{QStringLiteral("icon"), c.icon}, {QStringLiteral("tint"), c.tint}, {QStringLiteral("title"), c.title},
            {QStringLiteral("text"), c.text}};
}

}  // namespace

// The help:: prefix is required: inside the class the bare name finds this member, which takes no
// argument.
QVariantList HelpScreens::toolCards() const {
    QVariantList out;
    for (const auto &t : help::toolCards(m_capabilities))
        out.append(QVariantMap{{QStringLiteral("icon"), t.icon}, {QStringLiteral("tint"), t.tint},
                               {QStringLiteral("title"), t.name}, {QStringLiteral("text"), t.description},
                               {QStringLiteral("example"), QStringLiteral("Try: ") + t.example}});
    return out;
}

// The cards nest as a list inside each section's row, in table order.
QVariantList HelpScreens::tipSections() const {
    QVariantList out;
    for (const auto &section : help::tipSections(m_capabilities)) {
        QVariantList cards;
        for (const auto &c : section.cards) cards.append(card(c));
        out.append(QVariantMap{{QStringLiteral("icon"), section.icon}, {QStringLiteral("color"), section.color},
                               {QStringLiteral("title"), section.title}, {QStringLiteral("subtitle"), section.subtitle},
                               {QStringLiteral("cards"), cards}});
    }
    return out;
}

QVariantList HelpScreens::welcomeChips() const {
    QVariantList out;
    for (const auto &chip : help::welcomeChips(m_capabilities))
        out.append(QVariantMap{{QStringLiteral("icon"), chip.icon}, {QStringLiteral("label"), chip.label}});
    return out;
}

// The number goes along as the row's identity, since titles may repeat.
QVariantList HelpScreens::guideTopics() const {
    QVariantList out;
    for (const auto &t : help::guideTopics(m_capabilities))
        out.append(QVariantMap{{QStringLiteral("number"), t.number}, {QStringLiteral("title"), t.title},
                               {QStringLiteral("icon"), t.icon}, {QStringLiteral("color"), t.color},
                               {QStringLiteral("description"), t.description}, {QStringLiteral("details"), t.details}});
    return out;
}

QString HelpScreens::privacySummary() const { return help::privacySummary(m_capabilities.accountTier); }

}  // namespace pellix::help
