#include "platform/linux/xdg_autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "platform/autostart_error.h"

namespace kavro {
namespace fs = std::filesystem;

namespace {

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Whether the [Desktop Entry] group turns the entry off.
bool entry_turned_off(std::istream& in) {
  bool in_entry = false;
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) return true;
  }
  return false;
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw AutostartError(what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

std::string desktop_exec_value(const std::string& program) {
  std::string quoted = "\"";
  for (const char c : program) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw AutostartError("the program path cannot be written to an autostart entry: " + program);
    }
    // Inside a quoted argument these four need a backslash; then the string escape of the
    // whole value doubles every backslash, and % is doubled for the field codes.
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  return quoted + '"';
}

XdgAutostart::XdgAutostart(std::string app_name, std::string file_name, fs::path executable)
    : app_name_(std::move(app_name)), file_name_(std::move(file_name)), executable_(std::move(executable)) {}

fs::path XdgAutostart::entry_path() const {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (config && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw AutostartError("cannot find the autostart folder: HOME is not set");
    base = fs::path(home) / ".config";
  }
  return base / "autostart" / file_name_;
}

bool XdgAutostart::is_enabled() const {
  const fs::path path = entry_path();
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fail("cannot read the autostart entry", path, errno);
  }
  return !entry_turned_off(in);
}

void XdgAutostart::enable() const {
  const fs::path path = entry_path();
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) throw AutostartError("cannot create " + path.parent_path().string() + ": " + error.message());

  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << app_name_ << "\n"
        << "Exec=" << desktop_exec_value(executable_.string()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed over it, so a reader never sees half an entry.
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) fail("cannot write the autostart entry", temporary, errno);
    out << entry.str();
    out.flush();
    if (!out) fail("cannot write the autostart entry", temporary, errno);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    fail("cannot write the autostart entry", path, saved);
  }
}

void XdgAutostart::disable() const {
  const fs::path path = entry_path();
  if (::unlink(path.c_str()) != 0) fail("cannot remove the autostart entry", path, errno);
}

}  // namespace kavro
