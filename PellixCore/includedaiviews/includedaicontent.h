#pragma once

#include "includedai/includedaihost.h"
#include "includedai/includedaistate.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>

#include <optional>

namespace pellix::includedaiviews {

using includedai::IncludedAIActions;
using includedai::IncludedAIEngine;
using includedai::IncludedAIProblem;
using includedai::IncludedAIProcessor;
using includedai::IncludedAIState;

// Where and in which language reset dates are shown: the system's own unless a test says.
struct IncludedAIDates {
    QTimeZone zone = QTimeZone::systemTimeZone();
    QLocale locale = QLocale::system();
    QString reset(const QDateTime &date) const;
    std::optional<QString> reset(const std::optional<QDateTime> &date) const;
};

// The problem card for one problem and the actions its owner gives.
struct IncludedAICardContent {
    QString identifier;  // "included.card.used" for the allowance problems, else "included.card"
    QString symbol;
    QString title;
    QString body;
    bool offersOtherWays = false;
    bool ownKey = false;
    bool localModel = false;
    bool review = false;
    bool dismiss = false;

    static IncludedAICardContent of(const IncludedAIProblem &problem, const IncludedAIActions &actions, bool dismiss,
                                    const IncludedAIDates &dates);
    QVariantMap toMap() const;
};

// The consent notice for an engine and the processor it names now. Without a processor there is
// nothing to agree to.
struct IncludedAIConsentContent {
    bool hasProcessor = false;
    QString sentence;
    QString sent;
    QString kept;
    // What agreeing records: the notice version of the processor on screen; empty without one.
    QString version;

    static IncludedAIConsentContent of(IncludedAIEngine engine, const std::optional<IncludedAIProcessor> &processor);
    QVariantMap toMap() const;
};

// The usage meter for one state.
struct IncludedAIMeterContent {
    enum class Kind { none, allowance, apple };
    Kind kind = Kind::none;
    // The allowance meter without usage: one line, busy or a warning.
    bool busy = false;
    std::optional<QString> warning;
    bool hasUsage = false;
    double fraction = 0;
    QString tint;  // "accent", "warning" or "danger"
    QString percent;
    QString resets;
    QString replies;
    // The pill: "included.meter.used" or "included.meter.low"; none: no pill.
    std::optional<QString> pillId;
    QString pillStatus;
    QString pillText;
    // The Apple meter's quota line: "included.meter.applelimit" or "included.meter.appleclose".
    std::optional<QString> appleLineId;
    QString appleLine;
    QString accessibleLabel;

    static IncludedAIMeterContent of(const IncludedAIState &state, const IncludedAIDates &dates);
    QVariantMap toMap() const;
};

// What the chat and the settings show as a card when the state itself holds the problem: the
// used-up allowance of the answering engine, dated as the state says.
std::optional<IncludedAIProblem> usedUpProblem(const IncludedAIState &state);

}  // namespace pellix::includedaiviews
