#include "platform/linux/proc_processes.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kavro {
namespace {

// Longer first arguments are not program names; reading stops here.
constexpr std::size_t kMaxArgumentBytes = 4096;

std::string last_segment(std::string_view path, std::string_view separators) {
  const auto at = path.find_last_of(separators);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string executable_name(const std::filesystem::path& folder) {
  std::error_code ec;
  std::string target = std::filesystem::read_symlink(folder / "exe", ec).string();
  if (ec) return "";
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return last_segment(target, "/");
}

std::string first_argument_name(const std::filesystem::path& folder) {
  std::ifstream in(folder / "cmdline", std::ios::binary);
  if (!in) return "";
  std::string argument;
  std::getline(in, argument, '\0');
  if (argument.size() > kMaxArgumentBytes) return "";
  return last_segment(argument, "/\\");
}

}  // namespace

std::vector<RunningProcess> read_processes(const std::filesystem::path& proc) {
  std::vector<RunningProcess> processes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::int64_t pid = 0;
    const auto [last, parse] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
    if (parse != std::errc{} || last != entry.data() + entry.size() || pid <= 0) continue;
    RunningProcess process{pid, {}};
    for (auto name : {executable_name(it->path()), first_argument_name(it->path())}) {
      if (!name.empty() &&
          std::find(process.image_names.begin(), process.image_names.end(), name) == process.image_names.end()) {
        process.image_names.push_back(std::move(name));
      }
    }
    if (!process.image_names.empty()) processes.push_back(std::move(process));
  }
  return processes;
}

}  // namespace kavro
