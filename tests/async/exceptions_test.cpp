#include "async/exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct Coded : std::runtime_error {
    explicit Coded(int c) : std::runtime_error("coded"), code(c) {}
    int code;
};

std::exception_ptr captured(auto thrown) {
    try {
        throw thrown;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(AsyncExceptions, HoldsAndCopiesOnlyTheAskedTypeOrItsBases) {
    const auto coded = captured(Coded(7));
    EXPECT_TRUE(pellix::async::holds<Coded>(coded));
    EXPECT_TRUE(pellix::async::holds<std::runtime_error>(coded)) << "a derived error is its base too";
    EXPECT_FALSE(pellix::async::holds<std::logic_error>(coded));
    EXPECT_EQ(pellix::async::exceptionAs<Coded>(coded)->code, 7);
    EXPECT_FALSE(pellix::async::exceptionAs<Coded>(captured(std::runtime_error("plain"))));
    EXPECT_FALSE(pellix::async::holds<Coded>(captured(42))) << "not even an exception class";
    EXPECT_FALSE(pellix::async::holds<std::exception>(std::exception_ptr()));
    EXPECT_FALSE(pellix::async::exceptionAs<Coded>(std::exception_ptr()));
}

}  // namespace
