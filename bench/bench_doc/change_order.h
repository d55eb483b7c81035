#pragma once

#include "bench/bench_doc/workloads.h"

namespace bench_doc {

// Changes as they arrive from a file or a peer in an unhelpful shape:
// 20,000 changes loaded oldest first and newest first, one change that
// names 20,000 actors and is refused, and one of 20,000 insertions each
// after the one before. Times are processor time.
std::vector<Figure> run_order();

}  // namespace bench_doc
