#pragma once

#include "widgetdata/widgetdataproviders.h"

#include <QString>

namespace pellix::widgetdata {

// The title row of a widget: its text and the name of its symbol.
struct PelWidgetLabel {
    QString title;
    QString systemImage;
    bool operator==(const PelWidgetLabel &) const = default;
};

// The body of a widget; a placeholder is a status message rather than content.
struct PelWidgetBody {
    QString text;
    bool isPlaceholder = false;
    bool operator==(const PelWidgetBody &) const = default;
};

// What the memory-digest widget shows for a snapshot. The lock is tested first.
struct PelMemoryDigestWidgetContent {
    explicit PelMemoryDigestWidgetContent(WidgetDataProviders::MemoryDigestWidgetData data);
    WidgetDataProviders::MemoryDigestWidgetData data;
    PelWidgetLabel label() const;
    PelWidgetBody body() const;
};

// What the standing-agent widget shows for a snapshot. The lock is tested first.
struct PelStandingAgentWidgetContent {
    explicit PelStandingAgentWidgetContent(WidgetDataProviders::StandingAgentWidgetData data);
    WidgetDataProviders::StandingAgentWidgetData data;
    PelWidgetLabel label() const;
    PelWidgetBody body() const;
};

}  // namespace pellix::widgetdata
