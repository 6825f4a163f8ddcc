#pragma once

#include <QString>

namespace pellix::chatviews {

// Help texts of the reading views and chat settings, in British English.
struct PolicyCopy {
    enum class Platform { iPhone, mac };
    static QString device(Platform p) { return p == Platform::mac ? QStringLiteral("this Mac") : QStringLiteral("this device"); }
    static QString press(Platform p) { return p == Platform::mac ? QStringLiteral("click") : QStringLiteral("tap"); }

    static QString readingAndSettings(Platform platform);
    static QString tipReadingAndSettings(Platform platform);
};

}  // namespace pellix::chatviews
