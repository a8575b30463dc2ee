#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sodium.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/linux/installer_start.h"
#include "support/test_https_server.h"
#include "update/http_status.h"
#include "update/update_error.h"
#include "update/update_origin.h"
#include "update/updater.h"
#include "update/version_order.h"

extern char** environ;

namespace kavro {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpsServer;
using testing::TestResponse;

struct KeyPair {
  VerifyKey public_key{};
  SigningKey secret_key{};
  KeyPair() { crypto_sign_keypair(public_key.data(), secret_key.data()); }
  std::string public_hex() const {
    std::string text(public_key.size() * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), public_key.data(), public_key.size());
    text.pop_back();
    return text;
  }
};

// The signature file of `bytes` as `version`, made by `keys`.
QByteArray signature_of(const QByteArray& bytes, const std::string& version, const KeyPair& keys) {
  QTemporaryDir folder;
  QFile file(folder.filePath("installer"));
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  file.close();
  const int fd = ::open(file.fileName().toLocal8Bit().constData(), O_RDONLY);
  const auto text = sign_installer(fd, version, keys.secret_key);
  ::close(fd);
  return QByteArray::fromStdString(text.value());
}

TEST(UpdateOrigin, PrefixesAreTheServicesOwnOverHttpsOrOnThisMachine) {
  struct Prefixes {
    std::vector<std::string> origins;
    std::vector<std::string> prefixes;
  };
  const Prefixes services[] = {
      {{"https://chat.example", "https://accounts.example:8443"},
       {"https://chat.example/", "https://accounts.example:8443/"}},
      // What `make run` starts: plain http on loopback.
      {{"http://127.0.0.1:8470", "http://127.0.0.1:8472"}, {"http://127.0.0.1:8470/", "http://127.0.0.1:8472/"}},
      {{"http://localhost:8470", "http://[::1]:8472", "http://127.8.0.1"},
       {"http://localhost:8470/", "http://[::1]:8472/", "http://127.8.0.1/"}},
      // Plain http anywhere else never brings code in.
      {{"http://chat.example", "http://192.168.1.4:8470", "http://127.0.0.1.evil.example", "https://chat.example"},
       {"https://chat.example/"}},
      {{"ftp://127.0.0.1", "https://chat.example", "https://chat.example"}, {"https://chat.example/"}},
  };
  for (const auto& c : services) EXPECT_EQ(update_origin_prefixes(c.origins), c.prefixes) << c.origins.front();

  const std::vector<std::string> prefixes{"https://chat.example/", "https://accounts.example/"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://chat.example/KavroSetup.exe", true},
      {"https://accounts.example/Kavro_1.60.0_amd64.AppImage", true},
      {"https://chat.example", false},
      {"https://Chat.example/KavroSetup.exe", false},
      {"http://chat.example/KavroSetup.exe", false},
      {"https://chat.example:443/KavroSetup.exe", false},
      {"https://chat.example.evil/KavroSetup.exe", false},
      {"https://chat.examplex/KavroSetup.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update_url_allowed(c.url, prefixes), c.allowed) << c.url;
}

TEST(UpdateOrigin, TheRefusalSaysWhereInstallersComeFrom) {
  const std::vector<std::string> prefixes{"http://127.0.0.1:8470/", "http://127.0.0.1:8472/"};
  EXPECT_EQ(origin_refusal("https://kavro.example/KavroSetup.exe", prefixes),
            "Invalid update URL (origin not allowed): installers come only from http://127.0.0.1:8470/ or "
            "http://127.0.0.1:8472/, not from https://kavro.example/KavroSetup.exe");
  EXPECT_EQ(origin_refusal("https://kavro.example/" + std::string(300, 'a'), {prefixes.data(), 1}),
            "Invalid update URL (origin not allowed): installers come only from http://127.0.0.1:8470/, not from "
            "https://kavro.example/" +
                std::string(178, 'a') + "\u2026");
  EXPECT_EQ(origin_refusal("http://kavro.example/KavroSetup.exe", {}),
            "Invalid update URL (origin not allowed): this Kavro reaches its services without https, so it takes no "
            "installers");
}

TEST(UpdateTexts, StatusTextsAndVersionOrder) {
  EXPECT_EQ(http_status_text(302), "302 Found");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  struct Case {
    const char* a;
    const char* b;
    bool lower;
  };
  const Case cases[] = {
      {"1.53.0", "1.53.1", true},
      {"1.53", "1.53.0", false},
      {"1.53.0", "1.53.0.1", true},
      {"1.54.0-beta", "1.54.0", false},
      {"1.54.0", "1.54.0-beta", false},
      {"1.9", "1.10", true},
      {"", "0", false},
      {"v2", "1.99", false},
      {"1.99999999999999999999", "1.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(version_lower(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

// A process in the place of the program being replaced: it runs until ended.
class OldProgram {
 public:
  OldProgram() {
    std::string program = "/bin/sleep";
    std::string seconds = "120";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    pidfd_ = pid_ > 0 ? open_pidfd(pid_) : -1;
  }
  ~OldProgram() {
    end();
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  int pidfd() const { return pidfd_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
};

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    env_.allowed_prefixes = {server_.origin().toStdString()};
    env_.verifier = &verifier_;
    env_.running_version = "1.53.0";
    env_.temporary_folder = temp_.path().toStdString();
    env_.limits.stall_timeout = 700ms;
    env_.limits.extra_authorities = {server_.certificate()};
    env_.emit_progress = [this](std::string payload) { progress_.push_back(std::move(payload)); };
    env_.start_installer = [this](int fd, const std::filesystem::path& path) {
      ++starts_;
      started_ = start_installer_after(old_program_.pidfd(), fd, path);
    };
    env_.end_program = [this] { ++ends_; };
  }
  ~UpdaterTest() override {
    old_program_.end();
    if (started_ > 0) ::waitpid(started_, nullptr, 0);
  }

  std::string url(const char* path) const { return server_.origin().toStdString() + path; }

  // The rejection text, or "" when the update went through.
  std::string run(Updater& updater, const std::string& address, std::optional<std::string> expected = "1.60.0") {
    try {
      updater.run(address, expected);
      return "";
    } catch (const UpdateError& e) {
      return e.what();
    }
  }
  std::string run(const std::string& address, std::optional<std::string> expected = "1.60.0") {
    Updater updater(env_);
    return run(updater, address, std::move(expected));
  }

  // A signed installer at /Kavro.AppImage: a script that notes each start in `marker_`.
  QByteArray publish_installer(const std::string& version = "1.60.0", const KeyPair* signer = nullptr) {
    const QByteArray script = "#!/bin/sh\necho started >> '" + marker_.toLocal8Bit() + "'\n";
    server_.serve("/Kavro.AppImage", {.headers = {{"x-kavro-setup-version", " 1.60.0 "}}, .body = script});
    server_.serve("/Kavro.AppImage.sig", {.body = signature_of(script, version, signer ? *signer : keys_)});
    return script;
  }

  bool temp_folder_empty() const { return QDir(temp_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot); }

  // The lines of the installer's runs; the installer starts once the old program has ended.
  QStringList starts_noted() {
    old_program_.end();
    // The installer runs on its own: wait for its line.
    QElapsedTimer timer;
    timer.start();
    QByteArray noted;
    while (!noted.endsWith('\n') && timer.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QFile file(marker_);
      if (file.open(QIODevice::ReadOnly)) noted = file.readAll();
    }
    return QString::fromUtf8(noted).split('\n', Qt::SkipEmptyParts);
  }

  OldProgram old_program_;
  pid_t started_ = 0;
  TestHttpsServer server_;
  KeyPair keys_;
  DetachedSignatureVerifier verifier_{keys_.public_hex()};
  QTemporaryDir temp_;
  QTemporaryDir elsewhere_;
  QString marker_ = elsewhere_.filePath("started");
  UpdateEnv env_;
  std::vector<std::string> progress_;
  int starts_ = 0;
  int ends_ = 0;
};

TEST_F(UpdaterTest, ASignedInstallerIsStartedOnceAndTheProgramEnds) {
  const auto size = std::to_string(publish_installer().size());
  EXPECT_EQ(run(url("Kavro.AppImage")), "");
  EXPECT_EQ(progress_,
            (std::vector<std::string>{R"({"downloaded":0,"percent":0,"total":)" + size + "}",
                                      R"({"downloaded":)" + size + R"(,"percent":100,"total":)" + size + "}"}));
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(ends_, 1);
  EXPECT_EQ(starts_noted(), QStringList{"started"});
  EXPECT_FALSE(temp_folder_empty()) << "the running installer keeps its file";
}

TEST_F(UpdaterTest, TheInstallerWaitsForTheOldProgramHoldingNothingOfIt) {
  publish_installer();
  int lock[2];
  ASSERT_EQ(::pipe(lock), 0);
  EXPECT_EQ(run(url("Kavro.AppImage")), "");
  ASSERT_GT(started_, 0);
  // The old program's descriptors (its single-instance lock among them) are let go of at once.
  ::close(lock[1]);
  pollfd closed{lock[0], POLLIN, 0};
  EXPECT_EQ(::poll(&closed, 1, 5000), 1);
  EXPECT_TRUE(closed.revents & POLLHUP) << "the waiting installer still holds the other end";
  ::close(lock[0]);

  // Still waiting: neither ended nor run.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(::waitpid(started_, nullptr, WNOHANG), 0);
  EXPECT_FALSE(QFile::exists(marker_));
  EXPECT_EQ(starts_noted(), QStringList{"started"});
}

TEST_F(UpdaterTest, RefusalsBeforeTheBodyEmitNothing) {
  server_.serve("/moved",
                {.status = 302, .reason = "Found", .headers = {{"Location", server_.origin() + "Kavro.AppImage"}}});
  server_.serve("/gone", {.status = 404, .reason = "Not Found", .body = "no"});
  server_.serve("/odd", {.status = 599, .reason = "Whatever"});
  server_.serve("/unversioned", {.body = "x"});
  server_.serve("/old", {.headers = {{"x-kavro-setup-version", "1.59.0"}}, .body = "x"});
  server_.serve("/binary-version", {.headers = {{"x-kavro-setup-version", "1.60.0\x01"}}, .body = "x"});
  server_.serve("/huge",
                {.headers = {{"x-kavro-setup-version", "1.60.0"}}, .body = "x", .declared_length = 209'715'201});
  server_.serve("/silent", {.stall = true});
  const std::string stale = " but v1.60.0 was expected (likely a cached/stale installer)";
  struct Case {
    std::string url;
    std::string text;
  };
  const std::string origin = server_.origin().toStdString();
  const std::string bare_origin = origin.substr(0, origin.size() - 1);
  const std::string refused =
      "Invalid update URL (origin not allowed): installers come only from " + origin + ", not from ";
  const Case cases[] = {
      {"http" + origin.substr(5) + "Kavro.AppImage", refused + "http" + origin.substr(5) + "Kavro.AppImage"},
      {bare_origin, refused + bare_origin},
      {bare_origin + "0/Kavro.AppImage", refused + bare_origin + "0/Kavro.AppImage"},
      {"HTTPS" + origin.substr(5) + "Kavro.AppImage", refused + "HTTPS" + origin.substr(5) + "Kavro.AppImage"},
      {url("moved"), "Download failed: HTTP 302 Found"},
      {url("gone"), "Download failed: HTTP 404 Not Found"},
      {url("odd"), "Download failed: HTTP 599 <unknown status code>"},
      {url("unversioned"), "Update rejected: server returned setup v?" + stale},
      {url("old"), "Update rejected: server returned setup v1.59.0" + stale},
      {url("binary-version"), "Update rejected: server returned setup v?" + stale},
      {url("huge"), "Update rejected: too large"},
      {url("silent"), "Download failed: the server did not answer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.url), c.text) << c.url;
    EXPECT_TRUE(progress_.empty()) << c.url;
  }
  EXPECT_EQ(starts_, 0);
  EXPECT_TRUE(temp_folder_empty()) << "nothing is left of a refused download";
  EXPECT_EQ(server_.requests(), (std::vector<QByteArray>{"/moved", "/gone", "/odd", "/unversioned", "/old",
                                                         "/binary-version", "/huge", "/silent"}))
      << "a redirect is never followed, and a refused address is never asked";
}

TEST_F(UpdaterTest, FailuresAfterTheHeadLeaveNothingBehind) {
  env_.limits.max_bytes = 1000;
  server_.serve("/endless", {.body = QByteArray(1001, 'x'), .declare_length = false});
  server_.serve("/stalls", {.body = QByteArray(100, 'x'), .stall_after_head = true});
  server_.serve("/limit", {.body = "short", .declared_length = 1000});
  EXPECT_EQ(run(url("endless"), std::nullopt), "Update rejected: too large");
  EXPECT_EQ(progress_, std::vector<std::string>{R"({"downloaded":0,"percent":0,"total":0})"});
  progress_.clear();
  EXPECT_EQ(run(url("stalls"), std::nullopt), "Read failed: the server stopped sending");
  progress_.clear();
  // A declared length at the limit is taken; this server then breaks off.
  EXPECT_TRUE(run(url("limit"), std::nullopt).starts_with("Read failed: "));
  EXPECT_EQ(progress_, std::vector<std::string>{R"({"downloaded":0,"percent":0,"total":1000})"});
  EXPECT_TRUE(temp_folder_empty());
  EXPECT_EQ(starts_, 0);
}

TEST_F(UpdaterTest, AnInstallerThatFailsVerificationIsDeletedAndNeverStarted) {
  const KeyPair stranger;
  struct Case {
    const char* what;
    std::function<void()> publish;
    std::optional<std::string> expected;
    std::string text;
  };
  const Case cases[] = {
      {"another key", [&] { publish_installer("1.60.0", &stranger); }, "1.60.0",
       "Update rejected: the installer's signature is not valid"},
      {"other bytes",
       [&] {
         publish_installer();
         server_.serve("/Kavro.AppImage",
                       {.headers = {{"x-kavro-setup-version", "1.60.0"}}, .body = "#!/bin/sh\necho forged\n"});
       },
       "1.60.0", "Update rejected: the installer's signature is not valid"},
      {"an older version signed, a newer one declared", [&] { publish_installer("1.52.0"); }, "1.60.0",
       "Update rejected: the installer is signed as v1.52.0 but v1.60.0 was expected"},
      {"an older version, nothing expected", [&] { publish_installer("1.52.0"); }, std::nullopt,
       "Update rejected: the installer is signed as v1.52.0, older than this v1.53.0"},
      {"no signature",
       [&] {
         publish_installer();
         server_.serve("/Kavro.AppImage.sig", {.status = 404, .reason = "Not Found"});
       },
       "1.60.0", "Update rejected: the installer's signature could not be downloaded (HTTP 404 Not Found)"},
      {"an unreadable signature",
       [&] {
         publish_installer();
         server_.serve("/Kavro.AppImage.sig", {.body = "{\"format\":\"other\"}"});
       },
       "1.60.0", "Update rejected: the installer's signature cannot be read"},
  };
  for (const auto& c : cases) {
    progress_.clear();
    c.publish();
    EXPECT_EQ(run(url("Kavro.AppImage"), c.expected), c.text) << c.what;
    EXPECT_EQ(progress_.size(), 2u) << c.what;
    EXPECT_TRUE(temp_folder_empty()) << c.what;
  }
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(ends_, 0);
  EXPECT_FALSE(QFile::exists(marker_));

  const DetachedSignatureVerifier keyless("");
  env_.verifier = &keyless;
  publish_installer();
  EXPECT_EQ(run(url("Kavro.AppImage")), "Update rejected: this build of Kavro has no key to check installers with");
}

TEST_F(UpdaterTest, OneUpdateAtATime) {
  server_.serve("/slow", {.stall = true});
  Updater updater(env_);
  std::atomic<bool> first_done = false;
  std::string first;
  QThreadPool pool;
  pool.start([&] {
    first = run(updater, url("slow"));
    first_done = true;
  });
  QElapsedTimer timer;
  timer.start();
  while (server_.requests().empty() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(run(updater, url("slow")), "An update is already in progress");
  while (!first_done && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(first, "Download failed: the server did not answer");
  publish_installer();
  EXPECT_EQ(run(updater, url("Kavro.AppImage")), "") << "once the first has ended, the next one runs";
  EXPECT_EQ(starts_noted(), QStringList{"started"});
}

TEST_F(UpdaterTest, ATemporaryFolderThatCannotBeWrittenFails) {
  env_.temporary_folder = temp_.filePath("missing").toStdString();
  publish_installer();
  EXPECT_EQ(run(url("Kavro.AppImage")), "Write failed: No such file or directory");
  EXPECT_EQ(starts_, 0);
  EXPECT_TRUE(server_.requests().empty()) << "nothing is downloaded that cannot be kept";
}

}  // namespace
}  // namespace kavro
