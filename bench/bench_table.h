// The one table `make bench` prints: every figure beside its limit (what the job needs at the
// least) or its naive counterpart (the same job done the simple way), measured in the same run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string measure, result, limit, naive;
};

struct Report {
  std::vector<std::string> heading;  // lines above the table
  std::vector<Row> rows;
  std::vector<std::string> notes;  // lines below it: how figures were taken, breakdowns
};

void PrintReport(const Report& report, std::FILE* out);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

double Median(std::vector<double> values);
// The value below which `fraction` of the values lie (nearest rank).
double Percentile(std::vector<double> values, double fraction);

// Progress on standard error, so that a long run is not silent.
void Progress(const std::string& what);

}  // namespace bench
