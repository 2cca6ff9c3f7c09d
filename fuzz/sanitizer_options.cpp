// Linked into every fuzz target. The libraries are built to recover from undefined behaviour
// (the report is printed and the run goes on), which a fuzzer would not count as a finding:
// here the first report ends the run as a crash does.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// A freed block stays unusable for the next 16 MB of frees, from tens to thousands of runs here,
// rather than 256 MB: every allocation came from memory not touched for that long, a fresh page
// to fault in or a line missing from every cache.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
