#pragma once

#include "research/researchreport.h"

namespace pellix::research::ResearchDiff {

// What changed between an earlier run and its re-run: the sources' counts, the new and the
// dropped sources, and the earlier sub-questions not asked again; lines joined by "\n".
QString summary(const ResearchReport &previous, const ResearchReport &current);

}  // namespace pellix::research::ResearchDiff
