#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/installer_download.h"
#include "update/installer_signature.h"

namespace kavro {

// What an update acts on.
struct UpdateEnv {
  std::vector<std::string> allowed_prefixes;  // update_origin_prefixes
  const InstallerVerifier* verifier = nullptr;
  std::string running_version;
  std::filesystem::path temporary_folder;
  DownloadLimits limits;
  // The payload of one "update-download-progress" event; may be called from any thread.
  std::function<void(std::string payload_json)> emit_progress;
  // Starts the installer read through `fd` without waiting for it; throws std::exception.
  std::function<void(int fd, const std::filesystem::path& path)> start_installer;
  // The shell's clean-up, then exit code 0.
  std::function<void()> end_program;
};

// Downloads, checks and starts a newer installer, one at a time.
class Updater {
 public:
  static constexpr char kProgressEvent[] = "update-download-progress";

  explicit Updater(UpdateEnv env);

  // Returns once the installer runs and the program is ending. Throws UpdateError with the
  // rejection text otherwise, and when another update is under way.
  void run(const std::string& url, const std::optional<std::string>& expected_version);

 private:
  std::string fetch_signature(const std::string& url) const;

  UpdateEnv env_;
  std::atomic<bool> running_{false};
};

// {downloaded, percent, total}, in this order.
std::string progress_json(std::int64_t downloaded, int percent, std::int64_t total);

}  // namespace kavro
