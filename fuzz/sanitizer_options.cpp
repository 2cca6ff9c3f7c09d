// Linked into every fuzz target. The libraries are built to recover from undefined behaviour
// (the report is printed and the run goes on), which a fuzzer would not count as a finding:
// here the first report ends the run as a crash does.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
