#pragma once

#include "bench/bench_doc/workloads.h"

namespace bench_doc {

// The chat read model over the demo seed plus 100,000 messages, one channel
// holding 20,000 of them: the queries the application's refresh runs.
// Times are the processor time of the benchmark thread.
std::vector<Figure> run_model();

}  // namespace bench_doc
