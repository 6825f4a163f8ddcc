#pragma once

#include <exception>
#include <optional>
#include <string>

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

// A copy of the captured error when it is an E, to read its fields (sliced to E: read only what
// E itself holds).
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

// The what() of a captured std::exception, read from the error itself; nothing for another kind.
inline std::optional<std::string> exceptionMessage(const std::exception_ptr &error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return std::string(e.what());
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace pellix::async
