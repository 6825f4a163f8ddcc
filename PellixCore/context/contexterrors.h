#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace pellix::context {

// Raised where a cancelled task checks its stop token.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The task was cancelled.") {}
};

// The model's final summary was empty, or there was nothing to summarise.
class EmptySummary : public std::runtime_error {
public:
    EmptySummary() : std::runtime_error("The model returned an empty summary.") {}
    QString errorDescription() const { return QString::fromUtf8(what()); }
};

// The client answered with a failure written as reply text instead of a summary.
class SummaryFailureReply : public std::runtime_error {
public:
    explicit SummaryFailureReply(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// The user-facing description of an error.
QString describeError(const std::exception_ptr &error);

}  // namespace pellix::context
