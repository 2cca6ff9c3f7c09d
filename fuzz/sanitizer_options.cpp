// Linked into every fuzz target. The libraries are built to recover from undefined behaviour
// (the report is printed and the run goes on), which a fuzzer would not count as a finding:
// here the first report ends the run as a crash does.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// A freed block stays unusable for the next 16 MB of frees, from tens to thousands of runs here,
// rather than 256 MB: every allocation came from memory not touched for that long, a fresh page
// to fault in or a line missing from every cache.
//
// The stacks kept for each allocation (malloc_context_size) and the fill of each new block
// (max_malloc_fill_size) stay as the sanitizer sets them. With the documents now made in a few
// allocations a run, dropping either moved the web targets' executions by less than runs of
// the same build differ from each other; and each gives up what a finding needs: without the
// stacks a use after free says where it was used but not where the block was made and freed,
// and without the fill a document built from memory never written carries old text that still
// passes the checks, where the fill's bytes are no UTF-8 and fail the JSON check.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
