#pragma once

#include "async/asyncchannel.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <vector>

namespace pellix::test {

// Everything a stream gave until it finished, and the error it ended with, if any.
template <class T>
struct Collected {
    std::vector<T> values;
    std::exception_ptr error;
};

template <class T>
QCoro::Task<Collected<T>> collectStream(async::AsyncStream<T> stream) {
    Collected<T> out;
    try {
        while (true) {
            auto value = co_await stream.next();
            if (!value) break;
            out.values.push_back(std::move(*value));
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

}  // namespace pellix::test
