// DOS paths on a POSIX host. A backslash separates directories like a slash does; a drive
// letter names a host directory given by the environment (ORVANE_DRIVE_C=/srv/dos/c); each
// component is found case-insensitively when no entry of exactly that name exists.
//
// Choices:
// - "C:FILE" and "C:\FILE" both name FILE in the drive's root: there is no per-drive current
//   directory. A path without a drive is the host's own (relative to the working directory,
//   or absolute when it starts with a separator).
// - Of several entries that differ from the wanted name only in letter case, the byte-wise
//   smallest name is taken (so "CONFIG.SL2" before "Config.sl2" before "config.sl2"). Only
//   the letters A-Z and a-z are folded.
// - A component that matches nothing is kept as given, so that a create makes it and an open
//   reports it missing. "." and "..", and symbolic links, mean what they mean on the host.
// - A NUL byte ends the path, as it does for DOS.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform::posix {

// The host directory of a drive letter ('A' to 'Z'); empty when the drive is not mapped.
using DriveMap = std::function<std::string(char drive)>;

// Reads ORVANE_DRIVE_<letter> from the environment.
std::string DriveFromEnvironment(char drive);

struct HostPath {
  std::uint16_t error = 0;  // 15 for an unmapped drive, else 0
  std::string directory;    // host directory of the last component ("" is the working directory)
  std::string name;         // last component as found on the host (empty for "C:" or "X\")
  std::string path;         // the whole host path
  // What stat(2) said of `path` while it was resolved, when it said anything: a path named
  // exactly as it is on the host needs no second look before it is searched for or opened.
  bool has_status = false;
  struct stat status {};
};

HostPath ResolveDosPath(std::string_view dos_path, const DriveMap& drives);

// A name in a host directory ("" is the working directory).
std::string JoinHostPath(const std::string& directory, std::string_view name);

// The name under which `name` is found in the host directory `directory` ("" is the working
// directory): `name` itself when an entry of exactly that name exists, else the entry chosen
// as ResolveDosPath chooses among case variants; empty when there is none.
std::string FindIgnoringCase(const std::string& directory, std::string_view name);

// The letters A-Z and a-z compared without regard to case; other bytes as they are.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// DOS wildcard match of one name: '?' is any one character, '*' any run of characters, and
// "*.*" also matches a name without a dot. Letter case does not matter.
bool MatchesWildcard(std::string_view pattern, std::string_view name);
bool HasWildcard(std::string_view name);

}  // namespace platform::posix
