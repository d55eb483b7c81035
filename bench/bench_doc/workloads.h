#pragma once

// The document engine's workloads: building, reading, saving, loading and
// merging documents the size the application meets.

#include <functional>
#include <string>
#include <vector>

namespace bench_doc {

struct Figure {
    std::string name;  // "workload.figure"
    double value;
    std::string unit;
};

// Each run of a workload yields its figures; main takes medians.
using Workload = std::function<std::vector<Figure>()>;

std::vector<Figure> run_trace(const std::string& trace_path);
std::vector<Figure> run_chat();
std::vector<Figure> run_merge();

}  // namespace bench_doc
