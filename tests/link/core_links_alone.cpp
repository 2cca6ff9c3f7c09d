// Built with every object of the viewer, bbslib and the platform core, and nothing else: the
// build fails if any of them needs platform/posix or curses.
int main() { return 0; }
