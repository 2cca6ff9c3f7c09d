/*
 * Lays out a report as padded text columns and supplies the statistics the measurements share.
 * PrintReport finds the widest cell of each padded column before it prints a line, so titles, rule
 * and rows line up. Median is Percentile at one half, so both round the same way.
 */
#include "bench/bench_table.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace bench {

namespace {

// Columns are measured in characters, and figures may hold UTF-8 (µ, →).
std::size_t Width(const std::string& text) {
  std::size_t width = 0;
  // A UTF-8 continuation byte has the form 10xxxxxx and is not counted: "µs" is three bytes but
  // two columns.
  for (unsigned char byte : text)
    if ((byte & 0xC0) != 0x80) ++width;
  return width;
}

std::string Pad(const std::string& text, std::size_t width) {
  std::size_t have = Width(text);
  return have >= width ? text : text + std::string(width - have, ' ');
}

}  // namespace

void PrintReport(const Report& report, std::FILE* out) {
  Row titles{"measure", "orvane", "limit", "naive counterpart"};
  std::size_t widths[3] = {Width(titles.measure), Width(titles.result), Width(titles.limit)};
  for (const Row& row : report.rows) {
    widths[0] = std::max(widths[0], Width(row.measure));
    widths[1] = std::max(widths[1], Width(row.result));
    widths[2] = std::max(widths[2], Width(row.limit));
  }
  auto print_row = [&](const Row& row) {
    std::string line = Pad(row.measure, widths[0]) + "  " + Pad(row.result, widths[1]) + "  " +
                       Pad(row.limit, widths[2]) + "  " + row.naive;
    // An empty last column would leave blanks at the end. For a line of blanks alone
    // find_last_not_of gives npos, and npos + 1 is 0, so all of it goes.
    line.erase(line.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", line.c_str());
  };
  for (const std::string& line : report.heading) std::fprintf(out, "%s\n", line.c_str());
  if (!report.heading.empty()) std::fprintf(out, "\n");
  print_row(titles);
  print_row({std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
             std::string(Width(titles.naive), '-')});
  for (const Row& row : report.rows) print_row(row);
  if (!report.notes.empty()) std::fprintf(out, "\n");
  for (const std::string& line : report.notes) std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

std::string Format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 511 characters and the closing zero.
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Ranks count from 1: ten values at 0.9 give rank 9, index 8; four at 0.5 give rank 2, the lower
  // middle value. The clamp lifts the rank 0 of a zero fraction to 1.
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void Progress(const std::string& what) {
  std::fprintf(stderr, "  %s\n", what.c_str());
  std::fflush(stderr);
}

}  // namespace bench
