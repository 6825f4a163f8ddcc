#include "network/ipaddress.h"

#include <gtest/gtest.h>

using pellix::network::IPAddress;

// A literal is the whole text: a NUL anywhere leaves a text that names no address, however
// good the part before it reads.
TEST(IPAddress, ALiteralIsTheWholeText) {
    const QString nul(QChar(0));
    const std::pair<QString, std::optional<QString>> rows[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"127.0.0.1" + nul + ".evil.example", std::nullopt},
        {"127.0.0.1" + nul, std::nullopt},
        {nul + "127.0.0.1", std::nullopt},
        {"::1" + nul + "evil", std::nullopt},
        {"fe80::1" + nul, std::nullopt},
        {nul, std::nullopt},
        {"127.0.0.1 ", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto &[text, expected] : rows) {
        const auto parsed = IPAddress::fromString(text);
        const std::string shown = QString(text).replace(nul, "<NUL>").toStdString();
        EXPECT_EQ(parsed.has_value(), expected.has_value()) << shown;
        if (parsed && expected) {
            EXPECT_EQ(parsed->toString(), *expected) << shown;
        }
    }
}
