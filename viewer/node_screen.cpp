#include "viewer/node_screen.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "bbslib/bbs_config.h"
#include "bbslib/record_fields.h"
#include "bbslib/records.h"
#include "platform/console.h"
#include "platform/file_object.h"
#include "platform/program.h"
#include "viewer/data_file_access.h"
#include "viewer/screen_frame.h"
#include "viewer/viewer_settings.h"

namespace viewer {

namespace {

namespace layout = bbslib::node_layout;

constexpr int kShownNodes = 19;
// The name and its blanks before the status text.
constexpr int kNameColumns = 27;
constexpr std::string_view kNobodyOn = "Waiting...";
using NodeRecord = std::array<std::uint8_t, layout::kSize>;

}  // namespace

std::string NodeStatusText(std::uint8_t code) {
  struct Status {
    std::uint8_t code;
    const char* text;
  };
  static constexpr Status kStatuses[] = {
      {0, "Using Main Program"},    {1, "Logging In"},
      {2, "In Chat Mode"},          {3, "Chatting with SYSOP"},
      {4, "Reading Messages"},      {5, "Entering a Message"},
      {6, "Using Files System"},    {7, "Using Sysop Program"},
      {50, "Uploading a File"},     {51, "Downloading a File"},
      {52, "Using a Door Program"}, {53, "Logging Off"},
      {99, "Not Available"},
  };
  for (const Status& status : kStatuses)
    if (status.code == code) return status.text;
  // A code from a newer BBS or a damaged record: its number tells the Sysop more than nothing.
  return "Status " + std::to_string(code);
}

void DrawNodeScreen() { DrawNodeScreen(bbslib::BbsConfig().NodeCount()); }

void DrawNodeScreen(std::int16_t node_count) {
  DrawScreenFrame(" Node Status ", {3});
  const CountedString& path = Settings().NodeFile;
  if (!FileExists(path)) ReportMissingFile(path);

  std::array<NodeRecord, kShownNodes + 1> nodes{};
  int last = std::min<int>(kShownNodes, node_count);
  {
    platform::FileObject file;
    CloseOnUnwind guard{file};
    file.Assign(path.view());
    platform::CheckIo(file.Reset(layout::kSize), "open", path.view());
    // Record 0 comes before node 1's and is read, though never shown.
    for (int n = 0; n <= last; ++n) ReadRecords(file, n, nodes[n].data(), 1);
    platform::CheckIo(file.Close(), "close", path.view());
  }

  platform::Console& console = platform::TheConsole();
  for (int n = 1; n <= last; ++n) {
    const NodeRecord& node = nodes[n];
    console.GotoXY(3, n + 3);
    console.Write(PadLeft(FormatNumber(n), 2).view());
    console.Write("  ");
    // A length byte beyond the characters that fit before the status byte is cut there.
    CountedString name = bbslib::NodeUserName(node.data());
    if (name.empty()) {
      console.Write(std::string(kNobodyOn) + std::string(kNameColumns - kNobodyOn.size(), ' '));
      continue;
    }
    console.Write(name.view());
    console.Write(std::string(std::max<int>(1, kNameColumns - static_cast<int>(name.size())), ' '));
    console.Write(NodeStatusText(bbslib::NodeStatusCode(node.data())));
  }
}

}  // namespace viewer
