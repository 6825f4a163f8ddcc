#pragma once

#include <QString>

#include <vector>

namespace pellix::markdown {

// A piece of reply text: ordinary text, one complete widget block, or the marker of a widget
// block whose closing tag has not arrived (streaming only, always last).
struct WidgetSegment {
    enum class Kind { Text, Widget, Pending };
    Kind kind = Kind::Text;
    QString text;  // Text and Widget
    static WidgetSegment ofText(QString t) { return {Kind::Text, std::move(t)}; }
    static WidgetSegment ofWidget(QString t) { return {Kind::Widget, std::move(t)}; }
    static WidgetSegment pending() { return {Kind::Pending, {}}; }
    bool operator==(const WidgetSegment &) const = default;
};

// Positions and lengths in UTF-16 code units.
struct FencedCodeRange {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const FencedCodeRange &) const = default;
};

struct WidgetSegments {
    // Cuts a reply at its "<widget ...>" ... "</widget>" blocks; tags that touch a fenced code
    // block are examples and stay text. While streaming, an unfinished opening tag makes the
    // pending marker and a trailing "<w", "<wi" ... is held back until the next update.
    static std::vector<WidgetSegment> split(const QString &text, bool streaming);
    static std::vector<FencedCodeRange> fencedCodeRanges(const QString &text);
};

}  // namespace pellix::markdown
