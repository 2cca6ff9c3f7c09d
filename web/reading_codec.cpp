#include "web/reading_codec.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace web {

namespace {

using nlohmann::json;

// A value out of its field's range: not a reading, rather than a number wrapped into range.
struct OutOfRange {};

// An integer that fits T exactly, or OutOfRange; a text, a fraction or a too-large number is
// no value of the field.
template <typename T>
T Whole(const json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw OutOfRange{};
  } else if (value.is_number_integer()) {
    std::int64_t number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (number > 0 && static_cast<std::uint64_t>(number) >
                           static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      throw OutOfRange{};
  } else {
    throw OutOfRange{};
  }
  return value.get<T>();
}

json DateJson(const BoardDate& date) { return json::array({date.year, date.month, date.day}); }
json TimeJson(const BoardTime& time) { return json::array({time.hour, time.minute}); }
BoardDate DateOf(const json& value) {
  if (value.size() != 3) throw OutOfRange{};
  return {Whole<std::uint8_t>(value.at(0)), Whole<std::uint8_t>(value.at(1)),
          Whole<std::uint8_t>(value.at(2))};
}
BoardTime TimeOf(const json& value) {
  if (value.size() != 2) throw OutOfRange{};
  return {Whole<std::uint8_t>(value.at(0)), Whole<std::uint8_t>(value.at(1))};
}
// Texts are bytes of the code page, not UTF-8: they travel as binary.
json Bytes(const std::string& text) {
  return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}
std::string TextOf(const json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> EncodeReading(const BoardReading& reading) {
  json document;
  json files = json::array();
  for (const std::string& file : reading.files) files.push_back(Bytes(file));
  document["files"] = files;
  document["refresh"] = reading.refresh;
  json faults = json::array();
  for (const std::optional<Fault>& fault : reading.faults) {
    if (!fault) {
      faults.push_back(nullptr);
      continue;
    }
    json lines = json::array();
    for (const std::string& line : fault->lines) lines.push_back(Bytes(line));
    faults.push_back({{"code", fault->code}, {"lines", lines}});
  }
  document["faults"] = faults;
  json screens = json::array();
  for (const ScreenCells& cells : reading.screens) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(cells.size() * 2);
    for (const platform::Cell& cell : cells) {
      bytes.push_back(cell.character);
      bytes.push_back(cell.attribute);
    }
    screens.push_back(json::binary(std::move(bytes)));
  }
  document["screens"] = screens;
  json periods = json::array();
  for (const Period& period : reading.periods) {
    json entry = {{"counters", period.counters}};
    if (period.since_date) entry["date"] = DateJson(*period.since_date);
    if (period.since_time) entry["time"] = TimeJson(*period.since_time);
    periods.push_back(entry);
  }
  document["periods"] = periods;
  json calls = json::array();
  for (const Call& call : reading.calls)
    calls.push_back({{"date", DateJson(call.date)},
                     {"time", TimeJson(call.time)},
                     {"name", Bytes(call.name)},
                     {"info", Bytes(call.info)}});
  document["calls"] = calls;
  json nodes = json::array();
  for (const Node& node : reading.nodes) {
    json entry = {{"node", node.number}, {"code", node.status_code}};
    if (node.user) entry["user"] = Bytes(*node.user);
    if (node.status) entry["status"] = Bytes(*node.status);
    nodes.push_back(entry);
  }
  document["nodes"] = nodes;
  return json::to_cbor(document);
}

std::optional<BoardReading> DecodeReading(const std::vector<std::uint8_t>& bytes) {
  json document = json::from_cbor(bytes, true, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  try {
    BoardReading reading;
    for (const json& file : document.at("files")) reading.files.push_back(TextOf(file));
    reading.refresh = Whole<std::int16_t>(document.at("refresh"));
    const json& faults = document.at("faults");
    if (faults.size() != kScreenCount) return std::nullopt;
    for (int screen = 0; screen < kScreenCount; ++screen) {
      const json& entry = faults.at(screen);
      if (entry.is_null()) continue;
      Fault fault;
      fault.code = Whole<std::uint8_t>(entry.at("code"));
      for (const json& line : entry.at("lines")) fault.lines.push_back(TextOf(line));
      reading.faults[screen] = std::move(fault);
    }
    const json& screens = document.at("screens");
    if (screens.size() != kScreenCount) return std::nullopt;
    for (int screen = 0; screen < kScreenCount; ++screen) {
      const auto& cells = screens.at(screen).get_binary();
      if (cells.size() != reading.screens[screen].size() * 2) return std::nullopt;
      for (std::size_t i = 0; i < reading.screens[screen].size(); ++i)
        reading.screens[screen][i] = {cells[2 * i], cells[2 * i + 1]};
    }
    const json& periods = document.at("periods");
    if (periods.size() != kPeriodCount) return std::nullopt;
    for (int period = 0; period < kPeriodCount; ++period) {
      const json& entry = periods.at(period);
      Period& out = reading.periods[period];
      const json& counters = entry.at("counters");
      if (counters.size() != kCounterCount) return std::nullopt;
      for (int counter = 0; counter < kCounterCount; ++counter)
        out.counters[counter] = Whole<std::int32_t>(counters.at(counter));
      if (entry.contains("date")) out.since_date = DateOf(entry.at("date"));
      if (entry.contains("time")) out.since_time = TimeOf(entry.at("time"));
    }
    for (const json& entry : document.at("calls"))
      reading.calls.push_back({DateOf(entry.at("date")), TimeOf(entry.at("time")),
                               TextOf(entry.at("name")), TextOf(entry.at("info"))});
    for (const json& entry : document.at("nodes")) {
      Node node;
      node.number = Whole<std::uint16_t>(entry.at("node"));
      node.status_code = Whole<std::uint8_t>(entry.at("code"));
      if (entry.contains("user")) node.user = TextOf(entry.at("user"));
      if (entry.contains("status")) node.status = TextOf(entry.at("status"));
      reading.nodes.push_back(std::move(node));
    }
    return reading;
  } catch (const json::exception&) {
    return std::nullopt;
  } catch (const OutOfRange&) {
    return std::nullopt;
  }
}

}  // namespace web
