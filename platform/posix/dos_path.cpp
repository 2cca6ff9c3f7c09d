#include "platform/posix/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/dos_files.h"

namespace platform::posix {

std::string JoinHostPath(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The byte-wise smallest entry of the directory that equals `name` but for letter case.
std::optional<std::string> FindCaseVariant(const std::string& directory, std::string_view name) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(listing)) {
    std::string_view candidate = entry->d_name;
    if (!SameNameIgnoringCase(candidate, name)) continue;
    if (!best || candidate < *best) best = std::string(candidate);
  }
  closedir(listing);
  return best;
}

bool GlobMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string DriveFromEnvironment(char drive) {
  const std::string variable = std::string("ORVANE_DRIVE_") + FoldCase(drive);
  const char* value = std::getenv(variable.c_str());
  return value ? value : "";
}

std::string FindIgnoringCase(const std::string& directory, std::string_view name) {
  if (Exists(JoinHostPath(directory, name))) return std::string(name);
  return FindCaseVariant(directory, name).value_or("");
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != name.npos; }

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // DOS: "NAME.*" also finds NAME itself, and "*.*" every name.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == name.npos)
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

namespace {

// The host directory a path starts from, its drive letter (or leading separator) taken off
// `dos_path`: a drive's directory, "/" for a path from the root, "" for the working directory.
// Empty with `error` set for an unmapped drive.
std::optional<std::string> PathBase(std::string_view& dos_path, const DriveMap& drives,
                                    std::uint16_t& error) {
  const char first = dos_path[0];
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
    std::string base = drives ? drives(FoldCase(first)) : std::string();
    if (base.empty()) {
      error = dos::kInvalidDrive;
      return std::nullopt;
    }
    dos_path.remove_prefix(2);
    return base;
  }
  return IsSeparator(first) ? "/" : "";
}

// The names between separators; runs of separators give no empty names.
std::vector<std::string_view> PathComponents(std::string_view dos_path) {
  std::vector<std::string_view> components;
  for (std::size_t start = 0; start < dos_path.size();) {
    std::size_t end = start;
    while (end < dos_path.size() && !IsSeparator(dos_path[end])) ++end;
    if (end > start) components.push_back(dos_path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// One component as found in `directory`: itself, or its case variant. Once a component
// matches nothing (`settled`), it and the rest are kept as given.
std::string FoundComponent(const std::string& directory, std::string_view component,
                           bool& settled) {
  std::string name(component);
  if (settled || name == "." || name == "..") return name;
  errno = 0;
  if (Exists(JoinHostPath(directory, name))) return name;
  std::optional<std::string> variant;
  if (errno == ENOENT) variant = FindCaseVariant(directory, name);
  if (variant) return *variant;
  settled = true;
  return name;
}

}  // namespace

HostPath ResolveDosPath(std::string_view dos_path, const DriveMap& drives) {
  HostPath result;
  dos_path = dos_path.substr(0, dos_path.find('\0'));
  if (dos_path.empty()) {
    result.error = dos::kFileNotFound;
    return result;
  }
  std::optional<std::string> base = PathBase(dos_path, drives, result.error);
  if (!base) return result;

  const std::vector<std::string_view> components = PathComponents(dos_path);
  const bool trailing_separator = IsSeparator(dos_path.empty() ? '\0' : dos_path.back());
  if (components.empty()) {
    result.directory = *base;
    result.path = base->empty() ? "." : *base;
    return result;
  }

  // Most paths name existing entries exactly: one look settles them. stat, which follows a
  // link, is what the caller needs to know of the entry; a name it does not find may still be
  // a link to nothing, which lstat finds.
  std::string direct = *base;
  for (std::string_view component : components) direct = JoinHostPath(direct, component);
  result.has_status = !trailing_separator && stat(direct.c_str(), &result.status) == 0;
  bool settled = result.has_status || Exists(direct);

  std::string directory = *base;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    directory = JoinHostPath(directory, FoundComponent(directory, components[i], settled));
  }
  result.directory = directory;
  result.name = FoundComponent(directory, components.back(), settled);
  result.path = JoinHostPath(result.directory, result.name);
  if (trailing_separator) result.path += '/';
  return result;
}

}  // namespace platform::posix
