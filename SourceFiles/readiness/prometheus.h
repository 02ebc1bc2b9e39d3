#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readiness/readiness.h"

// The readiness check for Prometheus' node_exporter: its textfile collector
// reads *.prom files in the text exposition format.
namespace Kavrel::Readiness {

struct PrometheusRun {
    int status = 3;                   // diagnose's exit code
    std::int64_t finishedAt = 0;      // seconds since the epoch
    double durationSeconds = 0;
};

// The metrics of one run: its status, one gauge per check, the licence's days
// left, the earliest expiry of the document's root certificates and of the
// user's certificates, the run's time and duration.
std::string PrometheusText(const std::vector<CheckResult>& results, const PrometheusRun& run);

// Replaces path with text all at once (a file beside it renamed over it),
// mode 0644, so that the collector never reads half a file.
bool WritePrometheusFile(const std::string& path, const std::string& text, std::string* why);

}  // namespace Kavrel::Readiness
