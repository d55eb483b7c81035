#pragma once

#include "apps/chat/src/doc/fields.h"
#include "bench/bench_doc/workloads.h"

namespace bench_doc {

// The chat read model over the demo seed plus 100,000 messages, one channel
// holding 20,000 of them: the queries the application's refresh runs.
// Times are the processor time of the benchmark thread.
std::vector<Figure> run_model();

// The demo seed plus 100,000 messages, one channel ("c_crit") holding 20,000.
void build_model_workspace(chat::Document& doc);
// One more message in that channel, as a teammate sends it; `n` numbers it.
void add_model_message(chat::Document& doc, std::size_t n);
inline constexpr const char* model_big_channel = "c_crit";

}  // namespace bench_doc
