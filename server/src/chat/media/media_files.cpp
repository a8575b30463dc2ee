#include "chat/media/media_files.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "chat/media/media_access.h"
#include "net/range.h"
#include "service/request_binding.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

// A range answer carries at most this much; players ask again from where it ends.
constexpr std::uint64_t kMaxRangeBytes = 8 * 1024 * 1024;

bool attr_char(char c) {
  return base::is_ascii_alnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// The uploader's name as a download name that cannot break out of the header: a plain ASCII
// fallback and the exact name in RFC 8187 encoding (RFC 6266, section 4.3).
std::string content_disposition(std::string_view name) {
  std::string fallback;
  std::string encoded;
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    fallback.push_back(c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? ch : '_');
    if (attr_char(c)) {
      encoded.push_back(ch);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return "inline; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

net::HttpResponse refused(int status, std::string_view text) {
  auto response = net::make_error(status, text);
  response.set_header("Cache-Control", "no-store");
  return response;
}

net::HttpResponse token_answer(const MediaTokens::Issued& issued) {
  auto response = net::make_json(200, {{"token", issued.token}, {"expiresAt", issued.expires_at}});
  response.set_header("Cache-Control", "no-store");
  return response;
}

}  // namespace

MediaFiles::MediaFiles(store::Database& db, MediaConfig config, base::Scheduler& loop, net::WorkerPool& workers,
                       base::Clock clock)
    : db_(db),
      library_(std::make_shared<MediaLibrary>(db, std::move(config.folder), loop, workers, clock, config.limits)),
      tokens_(std::move(config.token_key), std::move(clock)) {}

std::size_t MediaFiles::max_upload_frame(const MediaLimits& limits) { return limits.max_bytes + 64 * 1024; }

realtime::Admission MediaFiles::admit(std::int64_t caller, std::span<const std::uint8_t> head, std::uint64_t size) {
  auto admitted = library_->admit(caller, head, size);
  if (auto* refusal = std::get_if<std::string>(&admitted)) return realtime::Refusal{std::move(*refusal)};
  return std::get<std::shared_ptr<const void>>(std::move(admitted));
}

net::HttpResponse MediaFiles::token(std::int64_t caller) const { return token_answer(tokens_.issue(caller)); }

net::HttpResponse MediaFiles::link_token(std::int64_t caller, std::int64_t media_id) {
  const bool readable = db_.read([&](store::Reader& r) { return can_read_media(r, caller, media_id); });
  if (!readable) return refused(404, "Not found");
  return token_answer(tokens_.issue(caller, media_id));
}

net::HttpResponse MediaFiles::serve(const net::HttpRequest& request, std::int64_t media_id) {
  const auto token = request.query_param("token");
  const auto grant = token ? tokens_.verify(*token) : std::nullopt;
  // A token made for one file opens that file only.
  if (!grant || (grant->media_id && *grant->media_id != media_id)) return refused(401, "This media link has expired.");
  const auto user = grant->user_id;
  // A banned user's token is void at once; a file the user may not see answers like a missing one.
  struct Lookup {
    bool signed_out = false;
    std::optional<StoredMedia> media;
  };
  const auto found = db_.read([&](store::Reader& r) {
    const auto account = r.query_one("SELECT banned FROM users WHERE id = ?", {user});
    if (!account || account->int64(0) != 0) return Lookup{true, std::nullopt};
    if (!can_read_media(r, user, media_id)) return Lookup{};
    return Lookup{false, find_media(r, media_id)};
  });
  if (found.signed_out) return refused(401, "This media link has expired.");
  const auto& media = found.media;
  if (!media) return refused(404, "Not found");
  const auto path = library_->path_of(*media);
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return refused(404, "Not found");

  const auto choice = net::choose_range(request.header("Range"), size);
  if (std::holds_alternative<net::RangeNotSatisfiable>(choice)) {
    auto response = refused(416, "Range not satisfiable");
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  net::HttpResponse response;
  net::ByteRange range{0, size - 1};
  if (const auto* asked = std::get_if<net::ByteRange>(&choice)) {
    range = *asked;
    if (range.length() > kMaxRangeBytes) range.last = range.first + kMaxRangeBytes - 1;
    response.status = 206;
    response.set_header("Content-Range", net::content_range(range, size));
  }
  // Sent from the disk as it is read (a HEAD sends the length only).
  response.file = net::FileBody{path, range.first, range.length()};
  // The stored type was read from the bytes, so browsers must not guess another.
  response.set_header("Content-Type", media->mime_type);
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Content-Disposition", content_disposition(media->original_name));
  response.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
  response.set_header("Accept-Ranges", "bytes");
  // The address holds a token that lives minutes.
  response.set_header("Cache-Control", "private, max-age=300");
  return response;
}

void bind_media(store::Database& db, realtime::Namespace& chat, net::Router& router, net::WorkerPool& workers,
                MediaConfig config, base::Clock clock) {
  auto service = std::make_shared<MediaFiles>(db, std::move(config), chat.scheduler(), workers, std::move(clock));
  // The token route goes first: "token" would otherwise be taken for an id.
  router.add("GET", "/api/media/token", [service](net::RestRequest& r) { return service->token(r.session->user_id); });
  router.add("GET", "/api/media/:id/link", [service](net::RestRequest& r) {
    const auto id = r.id_param("id");
    return id ? service->link_token(r.session->user_id, *id) : refused(404, "Not found");
  });
  router.add(
      "GET", "/api/media/:id",
      [service](net::RestRequest& r) {
        const auto id = r.id_param("id");
        return id ? service->serve(r.http, *id) : refused(404, "Not found");
      },
      net::Access::anonymous);
  // The payload is the handler's to keep: its bytes go to the disk without a copy, and the
  // answer comes once they are there.
  const auto limits = service->limits();
  chat.on(
      "media:upload",
      [&chat, service](realtime::Socket& socket, realtime::Args args, realtime::Ack ack) {
        auto payload = args.empty() ? json::object() : std::move(args.front());
        service->upload(
            socket.session().user_id, std::move(payload),
            [answer = Answer(chat, socket.id(), std::move(ack))](Outcome outcome) { answer(std::move(outcome)); });
      },
      realtime::LargeAttachments{
          MediaFiles::max_upload_frame(limits),
          [service](const realtime::Socket& socket, std::span<const std::uint8_t> head, std::uint64_t size) {
            return service->admit(socket.session().user_id, head, size);
          }});
}

}  // namespace kavro::chat
