// bench-doc WORKLOAD [RUNS]: prints "workload.figure value unit" per line,
// each the median of RUNS runs (default 5).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/bench_doc/change_order.h"
#include "bench/bench_doc/model_workload.h"
#include "bench/bench_doc/save_workload.h"
#include "bench/bench_doc/workloads.h"

namespace {

// Returns the trace path: the KIVO_TRACE environment variable wins, then the first of three fixed
// candidates that opens for reading, and otherwise a bare file name resolved against the working
// directory.
std::string default_trace() {
    if (const char* p = std::getenv("KIVO_TRACE")) return p;
    for (const char* p :
         {"../shared/bench-data/automerge-paper.json.gz", "../../shared/bench-data/automerge-paper.json.gz",
          "/work/shared/bench-data/automerge-paper.json.gz"}) {
        if (FILE* f = std::fopen(p, "rb")) {
            std::fclose(f);
            return p;
        }
    }
    return "automerge-paper.json.gz";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-doc trace|chat|merge|model|order|save [runs]\n");
        return 2;
    }
    std::string workload = argv[1];
    // A RUNS argument that is zero, negative or not a number (atoi gives 0) still yields one run.
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bench_doc::Workload run;
    if (workload == "trace")
        run = [] { return bench_doc::run_trace(default_trace()); };
    else if (workload == "chat")
        run = bench_doc::run_chat;
    else if (workload == "merge")
        run = bench_doc::run_merge;
    else if (workload == "model")
        run = bench_doc::run_model;
    else if (workload == "order")
        run = bench_doc::run_order;
    else if (workload == "save")
        run = bench_doc::run_save;
    else {
        std::fprintf(stderr, "bench-doc: unknown workload %s\n", workload.c_str());
        return 2;
    }
    // The map would print figures in alphabetical order, so `order` keeps them in the sequence the
    // first run emitted them, while `values` gathers each figure's value from every run.
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> values;
    std::map<std::string, std::string> units;
    // Every run calls the workload again in the same process, so anything a workload keeps in
    // statics, such as the model workspace, is built once and reused by later runs.
    for (int i = 0; i < runs; ++i) {
        for (const auto& f : run()) {
            if (!values.count(f.name)) order.push_back(f.name);
            values[f.name].push_back(f.value);
            units[f.name] = f.unit;
        }
    }
    for (const auto& name : order) {
        auto v = values[name];
        std::sort(v.begin(), v.end());
        // Median of the sorted values at index size/2: with 5 runs that is the third; with an even
        // count it is the upper of the two middle values, e.g. index 2 of 4.
        std::printf("%s %.3f %s\n", name.c_str(), v[v.size() / 2], units[name].c_str());
    }
    return 0;
}
