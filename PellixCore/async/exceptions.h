#pragma once

#include <exception>
#include <optional>

namespace pellix::async {

// Whether a captured error is an E (or derives from it). Nothing holds no error.
template <class E>
bool holds(const std::exception_ptr &error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

// A copy of the captured error when it is an E, to read its fields.
template <class E>
std::optional<E> exceptionAs(const std::exception_ptr &error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace pellix::async
