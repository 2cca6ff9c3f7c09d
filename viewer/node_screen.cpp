#include "viewer/node_screen.h"

#include <algorithm>
#include <array>

#include "bbslib/bbs_config.h"
#include "bbslib/records.h"
#include "platform/console.h"
#include "platform/file_object.h"
#include "platform/program.h"
#include "viewer/screen_frame.h"
#include "viewer/viewer_settings.h"

namespace viewer {

namespace {

namespace layout = bbslib::node_layout;

constexpr int kShownNodes = 19;
using NodeRecord = std::array<std::uint8_t, layout::kSize>;

}  // namespace

std::string NodeStatusText(std::uint8_t code) {
  switch (code) {
    case 0: return "Using Main Program";
    case 1: return "Logging In";
    case 2: return "In Chat Mode";
    case 3: return "Chatting with SYSOP";
    case 4: return "Reading Messages";
    case 5: return "Entering a Message";
    case 6: return "Using Files System";
    case 7: return "Using Sysop Program";
    case 50: return "Uploading a File";
    case 51: return "Downloading a File";
    case 52: return "Using a Door Program";
    case 53: return "Logging Off";
    case 99: return "Not Available";
    default: return "Status " + std::to_string(code);
  }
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
    for (int n = 0; n <= last; ++n)
      platform::CheckIo(file.BlockRead(nodes[n].data(), 1), "read", path.view());
    platform::CheckIo(file.Close(), "close", path.view());
  }

  platform::Console& console = platform::TheConsole();
  for (int n = 1; n <= last; ++n) {
    const NodeRecord& node = nodes[n];
    console.GotoXY(3, n + 3);
    console.Write(PadLeft(FormatNumber(n), 2).view());
    console.Write("  ");
    // A length byte beyond the 29 characters before the status byte is cut there.
    CountedString name = CountedString::Decode(&node[layout::kUserName], layout::kUserNameRoom);
    if (name.empty()) {
      console.Write("Waiting..." + std::string(17, ' '));
      continue;
    }
    console.Write(name.view());
    console.Write(std::string(std::max<int>(1, 27 - static_cast<int>(name.size())), ' '));
    console.Write(NodeStatusText(node[layout::kStatus]));
  }
}

}  // namespace viewer
