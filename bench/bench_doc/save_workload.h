#pragma once

#include "bench/bench_doc/workloads.h"

namespace bench_doc {

// Saving the 100,000-message workspace of the model workload while the user
// goes on: the calling thread's stall of a compaction done on it (as every
// save was before) against the longest frame while a background compaction
// runs and a message arrives every frame. Times here are wall-clock: a
// stall is what the user sees, waits for the disk included.
std::vector<Figure> run_save();

}  // namespace bench_doc
