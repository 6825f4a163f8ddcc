#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace pellix::design {

struct PelSpace {
    static constexpr double xxs = 2, xs = 4, s = 8, m = 12, l = 16, xl = 20, xxl = 24, xxxl = 32, x4 = 48,
                            x5 = 64, gutter = 16;
};

struct PelRadius {
    static constexpr double xs = 6, s = 10, m = 14, l = 20, xl = 28, xxl = 36, capsule = 999;
    // The radius of a shape inset by padding inside one of radius outer; never negative.
    static double inner(double outer, double padding);
};

struct PelSize {
    static constexpr double minTarget = 28, controlHeight = 28, compactControlHeight = 34, iconTile = 30;
};

// The text styles fonts are built on, with their size at the default text size.
enum class PelTextStyle { largeTitle, title1, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };
enum class PelFontWeight { regular, medium, semibold, bold, heavy };
enum class PelFontDesign { standard, monospaced };

struct PelFontSpec {
    PelTextStyle style;
    PelFontWeight weight;
    PelFontDesign design;
    friend bool operator==(const PelFontSpec &, const PelFontSpec &) = default;
};

double pointSize(PelTextStyle style);
// The weight a text style has when no weight is given (headline is bold by nature).
PelFontWeight defaultWeight(PelTextStyle style);

struct PelFont {
    static constexpr PelFontSpec largeTitle{PelTextStyle::largeTitle, PelFontWeight::bold, PelFontDesign::standard};
    static constexpr PelFontSpec title1{PelTextStyle::title1, PelFontWeight::bold, PelFontDesign::standard};
    static constexpr PelFontSpec title2{PelTextStyle::title2, PelFontWeight::bold, PelFontDesign::standard};
    static constexpr PelFontSpec title3{PelTextStyle::title3, PelFontWeight::semibold, PelFontDesign::standard};
    static constexpr PelFontSpec headline{PelTextStyle::headline, PelFontWeight::bold, PelFontDesign::standard};
    static constexpr PelFontSpec body{PelTextStyle::body, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec callout{PelTextStyle::callout, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec subheadline{PelTextStyle::subheadline, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec footnote{PelTextStyle::footnote, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec caption{PelTextStyle::caption, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec caption2{PelTextStyle::caption2, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec mono{PelTextStyle::footnote, PelFontWeight::regular, PelFontDesign::monospaced};
    static constexpr PelFontSpec monoBody{PelTextStyle::body, PelFontWeight::regular, PelFontDesign::monospaced};
};

// An animation as the design names it; QML turns it into a duration and an easing curve.
struct PelAnimation {
    enum class Kind { spring, easeInOut, linear };
    Kind kind;
    double response;         // springs: seconds per oscillation
    double dampingFraction;  // springs
    double blendDuration;    // springs
    double duration;         // curves: seconds
    friend bool operator==(const PelAnimation &, const PelAnimation &) = default;

    static constexpr PelAnimation spring(double response, double damping, double blend = 0) {
        return {Kind::spring, response, damping, blend, 0};
    }
    static constexpr PelAnimation easeInOut(double seconds) { return {Kind::easeInOut, 0, 0, 0, seconds}; }
    static constexpr PelAnimation linear(double seconds) { return {Kind::linear, 0, 0, 0, seconds}; }

    // Time for the motion to come within 1 % of its target (a spring has no fixed end).
    double settleSeconds() const;
};

struct PelMotion {
    static constexpr double instant = 0.1, fast = 0.2, base = 0.35, slow = 0.5;
    static constexpr PelAnimation smooth = PelAnimation::spring(0.35, 1.0);
    static constexpr PelAnimation snappy = PelAnimation::spring(0.2, 0.85);
    static constexpr PelAnimation bouncy = PelAnimation::spring(0.35, 0.7);
    static constexpr PelAnimation reduced = PelAnimation::easeInOut(0.1);

    static std::optional<PelAnimation> resolve(std::optional<PelAnimation> animation, bool reduceMotion);
    // A token animation by name ("smooth", "snappy", "bouncy", "reduced"); unknown names give none.
    static std::optional<PelAnimation> named(const QString &name);
};

// The older token set, still used by many screens; it has no reduce-motion rule.
struct Spacing {
    static constexpr double xs = 4, sm = 8, md = 12, lg = 16, xl = 24, xxl = 32;
};

struct Radius {
    static constexpr double sm = 8, md = 12, lg = 16, xl = 20, pill = 999;
};

struct AppFont {
    static constexpr PelFontSpec largeTitle{PelTextStyle::largeTitle, PelFontWeight::bold, PelFontDesign::standard};
    static constexpr PelFontSpec title{PelTextStyle::title2, PelFontWeight::semibold, PelFontDesign::standard};
    static constexpr PelFontSpec headline{PelTextStyle::headline, PelFontWeight::semibold, PelFontDesign::standard};
    static constexpr PelFontSpec body{PelTextStyle::body, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec callout{PelTextStyle::callout, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec caption{PelTextStyle::caption, PelFontWeight::regular, PelFontDesign::standard};
    static constexpr PelFontSpec overline{PelTextStyle::caption2, PelFontWeight::semibold, PelFontDesign::standard};
    static constexpr PelFontSpec mono{PelTextStyle::footnote, PelFontWeight::regular, PelFontDesign::monospaced};
};

struct Motion {
    static constexpr PelAnimation quick = PelAnimation::spring(0.28, 0.86);
    static constexpr PelAnimation standard = PelAnimation::spring(0.42, 0.82);
    static constexpr PelAnimation expressive = PelAnimation::spring(0.55, 0.72);
    static constexpr PelAnimation fade = PelAnimation::easeInOut(0.22);
};

// Colours that follow the system palette rather than the colour tokens; made on every read.
struct Surface {
    static QColor base();      // window background
    static QColor card();      // control background
    static QColor subtle();    // primary content colour at 0.05
    static QColor hairline();  // primary at 0.08
    static QColor stroke();    // primary at 0.14
};

struct Elevation {
    double radius;
    double y;
    double opacity;
    friend bool operator==(const Elevation &, const Elevation &) = default;
    static const Elevation low, medium, high;
};
inline constexpr Elevation Elevation::low{4, 1, 0.1};
inline constexpr Elevation Elevation::medium{12, 4, 0.14};
inline constexpr Elevation Elevation::high{28, 12, 0.2};

// Text sizes the user can choose; the last five are the accessibility sizes.
enum class PelTypeSize {
    xSmall, small, medium, large, xLarge, xxLarge, xxxLarge,
    accessibility1, accessibility2, accessibility3, accessibility4, accessibility5
};
bool isAccessibilitySize(PelTypeSize size);
double typeScale(PelTypeSize size);
QString typeSizeName(PelTypeSize size);
std::optional<PelTypeSize> typeSizeFromName(const QString &name);

}  // namespace pellix::design
