#include "bbslib/node_chat_files.h"

#include <array>

#include "bbslib/bbs_config.h"
#include "bbslib/board_files.h"
#include "bbslib/records.h"
#include "bbslib/shared_file.h"
#include "platform/dos_files.h"
#include "platform/program.h"

namespace bbslib {

using platform::CountedString;

namespace {

NodeRecordBuffer node_buffer{};

std::int32_t WholeRecords(platform::FileObject& file, std::int32_t record_size) {
  std::int32_t bytes = 0;
  platform::CheckIo(file.FileSize(bytes), "size", file.Path());
  return bytes / record_size;
}

std::int32_t OffsetOf(std::int32_t record, std::size_t record_size) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(record) * record_size);
}

}  // namespace

NodeRecordBuffer& NodeBuffer() { return node_buffer; }

std::int32_t NodeRecordCount() {
  return WholeRecords(BbsConfigModule().nodes_file, node_layout::kSize);
}

void ReadNodeRecord(NodeRecordBuffer& buffer, std::int32_t node) {
  ReadBlock(BbsConfigModule().nodes_file, buffer.data(), OffsetOf(node, node_layout::kSize),
            node_layout::kSize);
}

void WriteNodeRecord(const NodeRecordBuffer& buffer, std::int32_t node) {
  WriteBlock(BbsConfigModule().nodes_file, buffer.data(), OffsetOf(node, node_layout::kSize),
             node_layout::kSize);
}

std::int32_t ChatRecordCount() {
  return WholeRecords(BbsConfigModule().chat_file, chat_layout::kSize);
}

void WriteChatRecord(const ChatRecordBuffer& buffer, std::int32_t node) {
  WriteBlock(BbsConfigModule().chat_file, buffer.data(), OffsetOf(node, chat_layout::kSize),
             chat_layout::kSize);
}

bool OpenNodeFile() {
  BbsConfigState& config = BbsConfigModule();
  platform::FileObject& file = config.nodes_file;
  const std::array<CountedString, 2> search =
      NodeFileSearch(config.record.DataDir(), config.home_path);
  file.Assign(search[0].view());
  if (file.OpenExisting(1) != 0) {
    file.Assign(search[1].view());
    if (file.OpenExisting(1) != 0) return false;
  }
  config.NodesOpen = true;
  std::int32_t present = NodeRecordCount();
  if (present <= config.NodeCount) {
    // Open for reading only, it cannot be given the missing records: as before the account
    // could open it at all, it is a file that could not be opened (and OpenBbsConfig closes it).
    if (file.ForReadingOnly()) return false;
    node_buffer.fill(0);
    for (std::int32_t node = present; node <= config.NodeCount; ++node)
      WriteNodeRecord(node_buffer, node);
  }
  ReadNodeRecord(node_buffer, config.NodeNumber);
  return true;
}

bool OpenChatFile() {
  BbsConfigState& config = BbsConfigModule();
  platform::FileObject& file = config.chat_file;
  file.Assign(ChatFilePath(config.record.ChatDir(), config.record.DataDir()).view());
  if (std::uint16_t code = file.OpenExisting(1); code != 0) {
    // Only a missing file is created: creating empties a file, and one that exists but could
    // not be opened (in use, no permission) holds the other nodes' chat records.
    if (code != platform::dos::kFileNotFound || file.Create(1) != 0) return false;
  }
  std::int32_t present = ChatRecordCount();
  if (present <= config.NodeCount) {
    if (file.ForReadingOnly()) {  // as for NODES.SL2
      file.Close();
      return false;
    }
    ChatRecordBuffer zeros{};
    for (std::int32_t node = present; node <= config.NodeCount; ++node)
      WriteChatRecord(zeros, node);
  }
  config.ChatOpen = true;
  return true;
}

}  // namespace bbslib
