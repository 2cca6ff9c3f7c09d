// orvane-web's rows of the table: rates beside nginx, board file calls with and without
// clients, change to event, memory and processor use with idle clients. bench/web_bench.py
// takes them (with wrk, nginx, strace and plain sockets, on loopback only); this runs it.
#pragma once

#include "bench/bench_table.h"

namespace bench {

// Adds the server's rows and notes to the report; `seconds` is how long each processor and
// file-call window lasts. Without the server built, one note says so.
void AddWebRows(Report& report, int seconds);

// `orvane_bench --node-writer DIR NODE`: for each name on standard input, writes it as the
// user of node NODE in DIR's NODES.SL2 (the record rewritten in place) and prints the monotonic
// clock in nanoseconds just after the write: web_bench.py's start of a change.
int NodeWriter(const char* directory, int node);

}  // namespace bench
