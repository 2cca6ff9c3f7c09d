// NODES.SL2 and CHAT.SL2: opened by OpenBbsConfig on request and extended so that every node,
// and record 0 before node 1, has a record. Both are plain files of fixed-size records without
// a header, opened with a transfer unit of one byte.
#pragma once

#include <array>
#include <cstdint>

#include "bbslib/records.h"

namespace bbslib {

using NodeRecordBuffer = std::array<std::uint8_t, node_layout::kSize>;
using ChatRecordBuffer = std::array<std::uint8_t, chat_layout::kSize>;

// The node's own NODES.SL2 record, loaded by the node-file step.
NodeRecordBuffer& NodeBuffer();

// The steps of OpenBbsConfig for its NODES.SL2 and CHAT.SL2 bits; false when the file could
// not be opened (or created, for CHAT.SL2), or lacks records and may only be read.
bool OpenNodeFile();
bool OpenChatFile();

// Whole records in the file (a partial record at the end is not counted).
std::int32_t NodeRecordCount();
void ReadNodeRecord(NodeRecordBuffer& buffer, std::int32_t node);
void WriteNodeRecord(const NodeRecordBuffer& buffer, std::int32_t node);
std::int32_t ChatRecordCount();
void WriteChatRecord(const ChatRecordBuffer& buffer, std::int32_t node);

}  // namespace bbslib
