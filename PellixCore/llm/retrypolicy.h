#pragma once

namespace pellix::llm {

struct RetryPolicy {
    int maxAttempts = 3;  // the first attempt included
    double baseDelay = 1;   // seconds
    double maxDelay = 20;
    double totalBudget = 60;

    static RetryPolicy standard() { return {3, 1, 20, 60}; }

    bool operator==(const RetryPolicy &) const = default;
};

}  // namespace pellix::llm
