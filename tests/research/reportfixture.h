/*
 * Supplies one report with fixed contents that tests take by value, alter in a field or two and
 * then encode, store or render.
 */
#pragma once

#include "research/researchreport.h"

namespace pellix::research::testing {

inline QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

inline ResearchReport sampleReport() {
    ResearchReport r;
    r.id = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    r.question = QStringLiteral("Why is the sky blue?");
    r.createdAt = at("2026-05-04T10:20:30Z");
    r.mode = ResearchReport::Mode::web;
    r.depth = ResearchReport::Depth::quick;
    r.subQuestions = {QStringLiteral("What scatters light?"), QStringLiteral("Why not violet?")};
    // The finding repeats the first sub-question's text and cites source 1, the number of the
    // single ledger entry below; keep the two in step when changing either.
    r.findings = {{r.subQuestions[0], QStringLiteral("Rayleigh [1]."), {1}}};
    r.ledger.sources = {{1, ResearchSource::Origin::web, QStringLiteral("https://a.example/x"), QStringLiteral("A"),
                         QStringLiteral("excerpt"), at("2026-05-04T10:21:00Z"), {0, 1}}};
    r.markdown = QStringLiteral("The sky scatters [1].");
    r.providerId = QStringLiteral("local");
    r.model = QStringLiteral("tiny");
    r.completionCalls = 5;
    return r;
}

}  // namespace pellix::research::testing
