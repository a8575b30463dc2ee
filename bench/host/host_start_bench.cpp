// Starts the desktop host on its sign-in screen, watches its window on the X display and reports
// how long the start took until the first frame the page painted, whether any frame shown before
// that was white, and how much memory the host and its engine processes hold once idle (PSS).
// A host that marks the steps of its start (KAVRO_STARTUP_TRACE_FD) has them timed too.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bin/kavro-host-bench [--runs N] [--idle-seconds S]
//       [--against OTHER_HOST] [HOST]
//
// Each run has a home, runtime and data folder of its own, so it starts as a first start does.
// With --against, the two programs take turns, run by run, so that the load of the machine falls
// on both alike.
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kGiveUp = 30s;
constexpr auto kFrameEvery = 4ms;
// The descriptor the host writes its step marks to, as it finds it named in its environment.
constexpr int kTraceFd = 3;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

using Steps = std::vector<std::pair<std::string, double>>;  // step, ms from the start

struct StepFigure {
  std::string step;
  double median_ms;
  std::string range;
};

struct Run {
  double to_window_ms = -1;
  double to_paint_ms = -1;
  int frames = 0;
  int white_frames = 0;
  double pss_mib = 0;
  double host_pss_mib = 0;
  Steps steps;
};

struct Display {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t wm_pid = 0;
  ~Display() {
    if (connection) xcb_disconnect(connection);
  }
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : 0;
}

// The viewable top-level window that `pid` owns, if there is one yet.
std::optional<xcb_window_t> window_of(const Display& d, pid_t pid) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(d.connection, xcb_query_tree(d.connection, d.root), nullptr));
  if (!tree) return std::nullopt;
  const auto* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    Reply<xcb_get_property_reply_t> owner(xcb_get_property_reply(
        d.connection, xcb_get_property(d.connection, 0, children[i], d.wm_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!owner || xcb_get_property_value_length(owner.get()) != 4) continue;
    if (*static_cast<const std::uint32_t*>(xcb_get_property_value(owner.get())) != static_cast<std::uint32_t>(pid))
      continue;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(d.connection, xcb_get_window_attributes(d.connection, children[i]), nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(d.connection, xcb_get_geometry(d.connection, children[i]), nullptr));
    // The engine's own helper windows are tiny; the main window is the large one.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry && geometry->width >= 400) {
      return children[i];
    }
  }
  return std::nullopt;
}

enum class Frame { blank, white, painted };

// A frame is white when most of it is near white, painted when it holds the sign-in card (many
// pixels unlike the background colour of its corner), else blank (one colour, not white).
Frame look_at(const Display& d, xcb_window_t window) {
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(d.connection, xcb_get_geometry(d.connection, window), nullptr));
  if (!geometry) return Frame::blank;
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      d.connection,
      xcb_get_image(d.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
      nullptr));
  if (!image || image->depth < 24) return Frame::blank;
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
  const std::size_t count = static_cast<std::size_t>(xcb_get_image_data_length(image.get())) / 4;
  if (count == 0) return Frame::blank;
  const std::uint32_t corner = pixels[count / 2 + 5] & 0xffffff;
  std::size_t white = 0;
  std::size_t unlike = 0;
  for (std::size_t i = 0; i < count; i += 7) {
    const std::uint32_t p = pixels[i] & 0xffffff;
    if (((p >> 16) & 0xff) > 0xe8 && ((p >> 8) & 0xff) > 0xe8 && (p & 0xff) > 0xe8) ++white;
    if (p != corner && p != (pixels[0] & 0xffffff)) ++unlike;
  }
  const std::size_t sampled = (count + 6) / 7;
  if (white * 2 > sampled) return Frame::white;
  return unlike * 50 > sampled ? Frame::painted : Frame::blank;
}

// Every process descended from `pid`, with it.
std::vector<pid_t> family(pid_t pid) {
  std::vector<pid_t> found{pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
      const pid_t child = std::stoi(name);
      if (std::find(found.begin(), found.end(), parent) != found.end() &&
          std::find(found.begin(), found.end(), child) == found.end()) {
        found.push_back(child);
        grew = true;
      }
    }
  }
  return found;
}

double pss_mib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

// The host's lines "<step> <µs of the monotonic clock>", as ms from `started`.
Steps read_steps(int fd, Clock::time_point started) {
  std::string text;
  std::array<char, 4096> chunk;
  for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;)
    text.append(chunk.data(), static_cast<std::size_t>(n));
  const double start_us =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count());
  Steps steps;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    const auto space = line.rfind(' ');
    if (space == std::string::npos || space == 0) continue;
    steps.emplace_back(line.substr(0, space), (std::stod(line.substr(space + 1)) - start_us) / 1000.0);
  }
  return steps;
}

double load_average() {
  std::ifstream file("/proc/loadavg");
  double one_minute = 0;
  file >> one_minute;
  return one_minute;
}

std::string fresh_folder(const std::filesystem::path& under) {
  std::string pattern = (under / "kavro-host-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

Run run_once(const std::string& host, std::chrono::seconds idle) {
  Display d;
  int screen = 0;
  // A display that was just started may take a moment to take connections.
  for (int attempt = 0;; ++attempt) {
    d.connection = xcb_connect(nullptr, &screen);
    if (!xcb_connection_has_error(d.connection)) break;
    xcb_disconnect(d.connection);
    d.connection = nullptr;
    if (attempt == 50) throw std::runtime_error("no X display (run under xvfb-run)");
    std::this_thread::sleep_for(100ms);
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(d.connection));
  for (int i = 0; i < screen; ++i) xcb_screen_next(&roots);
  d.root = roots.data->root;
  d.wm_pid = intern(d.connection, "_NET_WM_PID");

  const std::string home = fresh_folder(std::filesystem::temp_directory_path());
  // A session's runtime folder is a tmpfs (/run/user/<uid>): what the host keeps there (its
  // single-instance lock, which it writes through to the disk) costs no disk flush.
  const std::string runtime = fresh_folder(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : home);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  env.push_back("XDG_CONFIG_HOME=" + home + "/config");
  env.push_back("XDG_DATA_HOME=" + home + "/data");
  env.push_back("XDG_CACHE_HOME=" + home + "/cache");
  env.push_back("KAVRO_STARTUP_TRACE_FD=" + std::to_string(kTraceFd));
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = host;
  char* argv[] = {program.data(), nullptr};

  // The marks wait in the pipe until the run is over (a few lines, far below its capacity).
  int marks[2];
  if (::pipe2(marks, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, marks[1], kTraceFd);
  pid_t pid = 0;
  const auto started = Clock::now();
  const int spawned = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(marks[1]);
  if (spawned != 0) {
    ::close(marks[0]);
    throw std::runtime_error("cannot start " + host);
  }

  Run run;
  const auto ms = [&](Clock::time_point at) { return std::chrono::duration<double, std::milli>(at - started).count(); };
  std::optional<xcb_window_t> window;
  while (Clock::now() - started < kGiveUp && run.to_paint_ms < 0) {
    if (!window) {
      window = window_of(d, pid);
      if (window) run.to_window_ms = ms(Clock::now());
    }
    if (window) {
      const Frame frame = look_at(d, *window);
      const auto seen = Clock::now();
      ++run.frames;
      if (frame == Frame::white) ++run.white_frames;
      if (frame == Frame::painted) run.to_paint_ms = ms(seen);
    }
    std::this_thread::sleep_for(kFrameEvery);
  }
  std::this_thread::sleep_for(idle);
  for (const pid_t member : family(pid)) {
    const double pss = pss_mib(member);
    run.pss_mib += pss;
    if (member == pid) run.host_pss_mib = pss;
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  run.steps = read_steps(marks[0], started);
  ::close(marks[0]);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::filesystem::remove_all(runtime, ec);
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// "lowest-highest" of the runs, for the spread a busy machine gives.
std::string range(const std::vector<double>& values) {
  if (values.empty()) return "-";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return std::to_string(static_cast<long>(*low + 0.5)) + "-" + std::to_string(static_cast<long>(*high + 0.5));
}

struct Program {
  std::string name;
  std::string path;
  std::vector<Run> runs;

  std::vector<double> figure(double Run::*field) const {
    std::vector<double> values;
    for (const Run& r : runs) values.push_back(r.*field);
    return values;
  }
  int white_frames() const {
    int white = 0;
    for (const Run& r : runs) white += r.white_frames;
    return white;
  }
  // Each step's median and range over the runs that marked it, in the order the host marks them.
  std::vector<StepFigure> step_figures() const {
    std::vector<std::string> order;
    for (const Run& r : runs) {
      for (const auto& [step, ms] : r.steps) {
        if (std::find(order.begin(), order.end(), step) == order.end()) order.push_back(step);
      }
    }
    std::vector<StepFigure> figures;
    for (const std::string& step : order) {
      std::vector<double> values;
      for (const Run& r : runs) {
        for (const auto& [name, ms] : r.steps) {
          if (name == step) values.push_back(ms);
        }
      }
      figures.push_back({step, median(values), range(values)});
    }
    return figures;
  }
};

void print_steps(const Program& p) {
  const std::vector<StepFigure> steps = p.step_figures();
  if (steps.empty()) {
    std::printf("steps of %s: none marked\n", p.name.c_str());
    return;
  }
  std::printf("steps of %s (median ms from the start, since the step before, and the runs' range):\n", p.name.c_str());
  double before = 0;
  for (const StepFigure& f : steps) {
    std::printf("  %-10s %6.0f  %+5.0f  %s\n", f.step.c_str(), f.median_ms, f.median_ms - before, f.range.c_str());
    before = f.median_ms;
  }
  const double seen = median(p.figure(&Run::to_paint_ms));
  std::printf("  %-10s %6.0f  %+5.0f  %s  (first painted frame seen on the display)\n", "seen", seen, seen - before,
              range(p.figure(&Run::to_paint_ms)).c_str());
}

std::string json_steps(const std::vector<StepFigure>& steps) {
  std::string out = "{";
  for (const StepFigure& f : steps) {
    if (out.size() > 1) out += ",";
    out += "\"" + f.step + "\":" + std::to_string(static_cast<long>(f.median_ms + 0.5));
  }
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int idle_seconds = 10;
  std::string host;
  std::string against;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle-seconds" && i + 1 < argc) {
      idle_seconds = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--against" && i + 1 < argc) {
      against = argv[++i];
    } else {
      host = arg;
    }
  }
  if (host.empty()) host = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kavro").string();

  std::vector<Program> programs{{"ours", host, {}}};
  if (!against.empty()) programs.push_back({"against", against, {}});
  const double load_before = load_average();
  std::printf("run  program  window(ms)  first paint(ms)  frames  white  idle PSS(MiB)  of which host\n");
  for (int i = 0; i < runs; ++i) {
    for (Program& p : programs) {
      const Run r = run_once(p.path, std::chrono::seconds(idle_seconds));
      std::printf("%3d  %-7s  %10.0f  %15.0f  %6d  %5d  %13.1f  %13.1f\n", i + 1, p.name.c_str(), r.to_window_ms,
                  r.to_paint_ms, r.frames, r.white_frames, r.pss_mib, r.host_pss_mib);
      p.runs.push_back(r);
    }
  }
  const double load_after = load_average();

  std::printf("\nmedians of %d runs each, load average %.1f before and %.1f after:\n", runs, load_before, load_after);
  std::printf(
      "program  start to window(ms)  start to first paint(ms)  its range  white frames  idle PSS(MiB)  of which "
      "host\n");
  for (const Program& p : programs) {
    std::printf("%-7s  %19.0f  %24.0f  %9s  %12d  %13.1f  %13.1f\n", p.name.c_str(),
                median(p.figure(&Run::to_window_ms)), median(p.figure(&Run::to_paint_ms)),
                range(p.figure(&Run::to_paint_ms)).c_str(), p.white_frames(), median(p.figure(&Run::pss_mib)),
                median(p.figure(&Run::host_pss_mib)));
  }
  if (programs.size() == 2) {
    const double ours = median(programs[0].figure(&Run::to_paint_ms));
    const double theirs = median(programs[1].figure(&Run::to_paint_ms));
    std::printf("ours / against: first paint %.2fx (%+.0f ms)\n", ours / theirs, ours - theirs);
  }
  for (const Program& p : programs) print_steps(p);

  std::string json = "{\"benchmark\":\"host\",\"config\":{\"runs\":" + std::to_string(runs) +
                     ",\"idleSeconds\":" + std::to_string(idle_seconds) + "},\"load\":[" + std::to_string(load_before) +
                     "," + std::to_string(load_after) + "],\"results\":[";
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& p = programs[i];
    if (i) json += ",";
    json += "{\"name\":\"" + p.name + "\",\"windowMs\":" + std::to_string(median(p.figure(&Run::to_window_ms))) +
            ",\"firstPaintMs\":" + std::to_string(median(p.figure(&Run::to_paint_ms))) +
            ",\"whiteFrames\":" + std::to_string(p.white_frames()) +
            ",\"pssMiB\":" + std::to_string(median(p.figure(&Run::pss_mib))) +
            ",\"hostPssMiB\":" + std::to_string(median(p.figure(&Run::host_pss_mib))) +
            ",\"steps\":" + json_steps(p.step_figures()) + "}";
  }
  std::printf("%s]}\n", json.c_str());
  return 0;
}
