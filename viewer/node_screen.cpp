#include "viewer/node_screen.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "bbslib/bbs_config.h"
#include "bbslib/record_fields.h"
#include "bbslib/records.h"
#include "platform/console.h"
#include "platform/program.h"
#include "viewer/data_file_access.h"
#include "viewer/screen_frame.h"
#include "viewer/viewer_settings.h"

namespace viewer {

using platform::CountedString;

namespace {

namespace layout = bbslib::node_layout;

constexpr int kShownNodes = 19;

}  // namespace

std::string NodeStatusText(std::uint8_t code) {
  for (const NodeStatusName& status : kNodeStatusNames)
    if (status.code == code) return status.text;
  // A code from a newer BBS or a damaged record: its number tells the Sysop more than nothing.
  return "Status " + std::to_string(code);
}

void DrawNodeScreen() { DrawNodeScreen(bbslib::BbsConfig().NodeCount()); }

std::vector<NodeRow>& LastNodeRows() {
  static std::vector<NodeRow> rows;
  return rows;
}

void DrawNodeScreen(std::int16_t node_count) {
  std::vector<NodeRow>& rows = LastNodeRows();
  rows.clear();
  DrawScreenFrame(FrameSubtitle(ScreenKind::NodeStatus), {3});
  const CountedString& path = Settings().NodeFile;
  if (!FileExists(path)) ReportMissingFile(path);

  // Record 0 comes before node 1's and is read, though never shown.
  std::array<std::uint8_t, (kShownNodes + 1) * layout::kSize> nodes{};
  int last = std::min<int>(kShownNodes, node_count);
  ReadDataFile(path, layout::kSize, nodes.data(), last + 1);

  platform::Console& console = platform::TheConsole();
  for (int n = 1; n <= last; ++n) {
    const std::uint8_t* node = nodes.data() + static_cast<std::size_t>(n) * layout::kSize;
    console.GotoXY(3, n + 3);
    console.Write(PadLeft(FormatNumber(n), 2).view());
    console.Write("  ");
    // A length byte beyond the characters that fit before the status byte is cut there.
    CountedString name = bbslib::NodeUserName(node);
    rows.push_back({n, name, bbslib::NodeStatusCode(node)});
    if (name.empty()) {
      WriteNameColumn(CountedString(kNobodyOn));
      continue;
    }
    WriteNameColumn(name);
    console.Write(NodeStatusText(bbslib::NodeStatusCode(node)));
  }
}

}  // namespace viewer
