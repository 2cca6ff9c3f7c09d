#!/usr/bin/env bash
# The layer check on small trees: a tree that keeps the layers passes (host headers where they
# belong), and each slip alone fails with its file and line named.
#
#   tests/scripts/check_layers_test.sh path/to/check_layers.sh
set -uo pipefail
check=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A tree that keeps the layers, with every allowed use of the host's headers.
clean_tree() {
  rm -rf "$scratch/tree"
  mkdir -p "$scratch/tree"/{web/posix,viewer,bbslib,platform/posix,tools,fuzz,tests/e2e,tests/support,bench}
  cd "$scratch/tree" || exit 2
  printf '#include <string>\n#include "bbslib/records.h"\n#include "platform/console.h"\n' >viewer/screen.cpp
  printf '#include "platform/posix/posix_services.h"\n#include "viewer/screen.h"\n' >viewer/main.cpp
  printf '#include <cstdint>\n  #  include <vector>\n#include "platform/services.h"\n' >bbslib/records.h
  printf '#include <array>\n#include "platform/console.h"\n' >platform/console.cpp
  printf '#include <curses.h>\n#include <unistd.h>\n#include <csignal>\n' >platform/posix/terminal.cpp
  printf '#include "platform/posix/posix_services.h"\n#include "bbslib/records.h"\n' >tools/simulator_main.cpp
  printf '#include <filesystem>\n#include "platform/posix/dos_path.h"\n' >tools/sample_bbs.cpp
  printf '#include "platform/posix/terminal_keys.h"\n#include "tests/support/fake_files.h"\n' >fuzz/fuzz_keys.cpp
  printf '#include <pty.h>\n#include <vterm.h>\n#include <gtest/gtest.h>\n' >tests/e2e/harness.cpp
  printf '#include <sys/wait.h>\n#include "platform/posix/posix_files.h"\n' >tests/support/host.cpp
  printf '#include <benchmark/benchmark.h>\n#include <unistd.h>\n' >bench/measures.cpp
  printf '#include <nlohmann/json.hpp>\n#include "viewer/screen.h"\n' >web/routes.cpp
  printf '#include <microhttpd.h>\n#include "platform/posix/dos_path.h"\n#include "web/routes.h"\n' >web/posix/http_server.cpp
  printf '#include "web/posix/http_server.h"\n#include "platform/posix/posix_services.h"\n' >web/main.cpp
  printf '#include <nlohmann/json.hpp>\n#include "web/documents.h"\n' >fuzz/fuzz_documents.cpp
}

clean_tree
if ! output=$("$check" "$scratch/tree" 2>&1); then
  echo "FAIL: a tree that keeps the layers was refused:"
  echo "$output"
  failures=$((failures + 1))
fi

# file | its contents | what the check must name
cases=(
  'bbslib/shared_file.cpp|#include <unistd.h>|bbslib/shared_file.cpp:1'
  'viewer/main_loop.cpp|#include <string>\n# include <sys/select.h>|viewer/main_loop.cpp:2'
  'platform/program.cpp|#include <ncursesw/curses.h>|platform/program.cpp:1'
  'platform/services.h|#include <term.h>|platform/services.h:1'
  'platform/signals.cpp|#include <csignal>|platform/signals.cpp:1'
  'viewer/key_line.cpp|#include <signal.h>|viewer/key_line.cpp:1'
  'bbslib/locks.cpp|#include <fcntl.h>|bbslib/locks.cpp:1'
  'tools/bbs_files.cpp|#include <gtest/gtest.h>|tools/bbs_files.cpp:1'
  'fuzz/fuzz_config.cpp|#include <poll.h>|fuzz/fuzz_config.cpp:1'
  'viewer/screen.h|#include "platform/posix/terminal_presenter.h"|viewer/screen.h:1'
  'bbslib/waits.cpp|#include "platform/posix/posix_host.h"|bbslib/waits.cpp:1'
  'bbslib/user_files.cpp|#include "viewer/viewer_settings.h"|bbslib/user_files.cpp:1'
  'platform/heap.cpp|#include "bbslib/records.h"|platform/heap.cpp:1'
  'viewer/frame.cpp|#include "tests/support/fake_clock.h"|viewer/frame.cpp:1'
  'web/documents.cpp|#include <microhttpd.h>|web/documents.cpp:1'
  'web/routes.h|#include "platform/posix/plain_text.h"|web/routes.h:1'
  'web/snapshot.cpp|#include "web/posix/http_server.h"|web/snapshot.cpp:1'
  'viewer/startup.cpp|#include "web/snapshot.h"|viewer/startup.cpp:1'
  'platform/console.cpp|#include "web/routes.h"|platform/console.cpp:1'
  'fuzz/fuzz_web.cpp|#include "web/posix/http_server.h"|fuzz/fuzz_web.cpp:1'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file contents expected <<<"$entry"
  clean_tree
  printf '%b\n' "$contents" >"$file"
  if output=$("$check" "$scratch/tree" 2>&1); then
    echo "FAIL: $file with '$contents' passed the check"
    failures=$((failures + 1))
  elif [[ $output != *"$expected:"* ]]; then
    echo "FAIL: $file: the check did not name $expected:"
    echo "$output"
    failures=$((failures + 1))
  fi
done

[ $failures -eq 0 ] && echo "layer check: the clean tree passes, ${#cases[@]} slips found"
exit $((failures > 0))
