#include "realtime/sio_packet.h"

#include <array>
#include <utility>

namespace kavro::realtime {
namespace {

// Events the client library keeps for itself: a packet naming one is not a valid event.
constexpr std::array<std::string_view, 6> kReservedEvents = {"connect",       "connect_error", "disconnect",
                                                             "disconnecting", "newListener",   "removeListener"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool payload_fits(SioType type, const std::optional<nlohmann::json>& data) {
  switch (type) {
    case SioType::connect:
      return !data || data->is_object();
    case SioType::disconnect:
      return !data;
    case SioType::connect_error:
      return data && (data->is_object() || data->is_string());
    case SioType::event:
    case SioType::binary_event: {
      if (!data || !data->is_array() || data->empty() || !(*data)[0].is_string()) return false;
      const auto& name = (*data)[0].get_ref<const std::string&>();
      for (const auto reserved : kReservedEvents) {
        if (name == reserved) return false;
      }
      return true;
    }
    case SioType::ack:
    case SioType::binary_ack:
      return data && data->is_array();
  }
  return false;
}

bool is_placeholder(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  const auto it = value.find("_placeholder");
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

// The recursion is bounded by the depth limit of parsing. Each attachment is used once, moved
// into place: a large one is never copied.
bool replace_placeholders(nlohmann::json& value, std::vector<std::optional<Bytes>>& buffers) {
  if (is_placeholder(value)) {
    const auto num = value.find("num");
    if (num == value.end() || !num->is_number_unsigned() || num->get<std::uint64_t>() >= buffers.size()) return false;
    auto& slot = buffers[num->get<std::uint64_t>()];
    if (!slot) return false;
    value = nlohmann::json::binary(std::move(*slot));
    slot.reset();
    return true;
  }
  if (value.is_array() || value.is_object()) {
    for (auto& child : value) {
      if (!replace_placeholders(child, buffers)) return false;
    }
  }
  return true;
}

bool holds_binary(const nlohmann::json& value) {
  if (value.is_binary()) return true;
  if (value.is_array() || value.is_object()) {
    for (const auto& child : value) {
      if (holds_binary(child)) return true;
    }
  }
  return false;
}

nlohmann::json extract_binaries(const nlohmann::json& value, std::vector<std::string>& attachments) {
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    attachments.emplace_back(bytes.begin(), bytes.end());
    return {{"_placeholder", true}, {"num", attachments.size() - 1}};
  }
  if (value.is_array()) {
    auto out = nlohmann::json::array();
    for (const auto& child : value) out.push_back(extract_binaries(child, attachments));
    return out;
  }
  if (value.is_object()) {
    auto out = nlohmann::json::object();
    for (const auto& [key, child] : value.items()) out[key] = extract_binaries(child, attachments);
    return out;
  }
  return value;
}

}  // namespace

ParseResult<SioPacket, SioError> parse_sio_packet(std::string_view text, const SioLimits& limits) {
  if (text.empty() || text.front() < '0' || text.front() > '6') return SioError::bad_type;
  SioPacket packet;
  packet.type = static_cast<SioType>(text.front() - '0');
  std::size_t i = 1;

  if (packet.type == SioType::binary_event || packet.type == SioType::binary_ack) {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start || i >= text.size() || text[i] != '-' || i - start > 3) return SioError::bad_attachments;
    packet.attachments = std::stoul(std::string(text.substr(start, i - start)));
    if (packet.attachments > limits.max_attachments) return SioError::too_many_attachments;
    ++i;
  }

  if (i < text.size() && text[i] == '/') {
    const auto comma = text.find(',', i);
    const auto end = comma == std::string_view::npos ? text.size() : comma;
    if (end - i > limits.max_namespace_bytes) return SioError::bad_namespace;
    packet.nsp = std::string(text.substr(i, end - i));
    i = comma == std::string_view::npos ? end : end + 1;
  }

  const std::size_t id_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i > id_start) {
    // Ids are JavaScript numbers: beyond 15 digits they would lose precision.
    if (i - id_start > 15) return SioError::bad_id;
    packet.id = std::stoull(std::string(text.substr(id_start, i - id_start)));
  }

  if (i < text.size()) {
    auto data = net::parse_json(text.substr(i), limits.max_json_depth);
    if (!data) return SioError::bad_json;
    packet.data = std::move(*data);
  }
  if (!payload_fits(packet.type, packet.data)) return SioError::bad_payload;
  if (packet.id && packet.type != SioType::event && packet.type != SioType::binary_event &&
      packet.type != SioType::ack && packet.type != SioType::binary_ack)
    return SioError::bad_id;
  if ((packet.type == SioType::ack || packet.type == SioType::binary_ack) && !packet.id) return SioError::bad_id;
  return packet;
}

bool attach_buffers(nlohmann::json& data, std::vector<Bytes> buffers) {
  std::vector<std::optional<Bytes>> slots(std::make_move_iterator(buffers.begin()),
                                          std::make_move_iterator(buffers.end()));
  return replace_placeholders(data, slots);
}

ParseResult<std::optional<SioPacket>, SioError> SioDecoder::feed(std::string message, bool binary) {
  if (binary) return feed(Bytes(message.begin(), message.end()));
  if (!pending_ && dropping_ == 0) {
    auto packet = parse_sio_packet(message, limits_);
    if (!packet) return packet.error();
    const bool binary_type = packet->type == SioType::binary_event || packet->type == SioType::binary_ack;
    if (binary_type && limits_.max_attachment_bytes == 0) return SioError::unexpected_binary;
    if (packet->attachments == 0) {
      if (packet->type == SioType::binary_event || packet->type == SioType::binary_ack) {
        if (!attach_buffers(*packet->data, {})) return SioError::bad_placeholder;
      }
      return std::optional<SioPacket>(std::move(*packet));
    }
    pending_ = std::move(*packet);
    return std::optional<SioPacket>();
  }
  return SioError::unexpected_text;
}

void SioDecoder::drop_attachment() {
  if (!pending_) {
    if (dropping_ > 0) --dropping_;
    return;
  }
  dropping_ = pending_->attachments - buffers_.size() - 1;
  pending_.reset();
  buffers_.clear();
  buffered_bytes_ = 0;
}

ParseResult<std::optional<SioPacket>, SioError> SioDecoder::feed(Bytes bytes) {
  if (dropping_ > 0) {
    --dropping_;
    return std::optional<SioPacket>();
  }
  if (!pending_) return SioError::unexpected_binary;
  buffered_bytes_ += bytes.size();
  if (buffered_bytes_ > limits_.max_attachment_bytes) return SioError::attachments_too_large;
  buffers_.push_back(std::move(bytes));
  if (buffers_.size() < pending_->attachments) return std::optional<SioPacket>();
  auto packet = std::move(*pending_);
  pending_.reset();
  auto buffers = std::exchange(buffers_, {});
  buffered_bytes_ = 0;
  if (!attach_buffers(*packet.data, std::move(buffers))) return SioError::bad_placeholder;
  packet.attachments = 0;
  return std::optional<SioPacket>(std::move(packet));
}

EncodedSio encode_sio_packet(const SioPacket& packet) {
  EncodedSio out;
  // Most packets hold no bytes: they are written as they are, without a copy.
  std::optional<nlohmann::json> extracted;
  if (packet.data && holds_binary(*packet.data)) extracted = extract_binaries(*packet.data, out.attachments);
  const nlohmann::json* data = extracted ? &*extracted : packet.data ? &*packet.data : nullptr;
  auto type = packet.type;
  if (!out.attachments.empty()) {
    if (type == SioType::event) type = SioType::binary_event;
    if (type == SioType::ack) type = SioType::binary_ack;
  }
  out.text.push_back(static_cast<char>('0' + static_cast<int>(type)));
  if (type == SioType::binary_event || type == SioType::binary_ack) {
    out.text += std::to_string(out.attachments.size()) + "-";
  }
  if (packet.nsp != "/") out.text += packet.nsp + ",";
  if (packet.id) out.text += std::to_string(*packet.id);
  if (data) net::append_json(out.text, *data);
  return out;
}

}  // namespace kavro::realtime
