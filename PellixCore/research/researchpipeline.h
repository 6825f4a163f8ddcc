#pragma once

#include "context/boostservice.h"
#include "research/researchreport.h"
#include "research/researchsources.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stop_token>

namespace pellix::research {

struct ResearchProgress {
    enum class Stage { planning, researching, synthesising, done };

    Stage stage = Stage::planning;
    QStringList subQuestions;
    QSet<int> completedSubQuestions;
    int sourcesFound = 0;
    std::int64_t completionCalls = 0;
    QString note;  // for the caller; the run never sets it

    bool operator==(const ResearchProgress &) const = default;
};

QString rawValue(ResearchProgress::Stage stage);

// One question into one cited report: a plan of sub-questions, a cited finding for each from
// the sources found for it, then the report written from the findings. Outside text reaches a
// model only inside the guard's fences; every citation is checked.
namespace ResearchPipeline {

extern const QString plannerSystem;
extern const QString findingSystem;
extern const QString synthesisSystem;

struct Options {
    ResearchReport::Depth depth = ResearchReport::Depth::standard;
    qsizetype maxFetchChars = 3500;
    int fanOut = 3;  // carried for callers; one sub-question's sources are fetched at once
};

struct Run {
    QString question;
    ResearchReport::Mode mode = ResearchReport::Mode::web;
    QStringList knowledgeBaseIds;
    QString providerId;
    QString model;
    std::shared_ptr<ResearchSourceProvider> provider;
    Options options;
    context::RunCompletion runCompletion;
    // Each snapshot is posted to the main thread in order; the run never waits for it.
    std::function<void(const ResearchProgress &)> onProgress;
};

// Never fails: failure and cancellation are the report's error and cancelled.
QCoro::Task<ResearchReport> run(Run run, std::stop_token stop);

}  // namespace ResearchPipeline

}  // namespace pellix::research
