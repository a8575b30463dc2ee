// Starts the host on its test page under the test's X server, with a private home, runtime
// folder and session bus. The bus carries a notification service and a tray host of our own,
// so that notifications and the tray are checked end to end; the X server is used the way a
// window manager would (find the window, close it, see whether it is shown and focused).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

#include "x11_windows.h"

namespace {

using namespace std::chrono_literals;

template <typename Done>
bool spin_until(Done done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeout.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// The desktop's notification service, recording what it is asked to show.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList shown;
  QStringList actions;

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& asked_actions, const QVariantMap&, int) {
    shown << summary + "|" + body;
    actions = asked_actions;
    return static_cast<uint>(shown.size());
  }
  QStringList GetCapabilities() { return {"body"}; }
  void CloseNotification(uint) {}
};

// A tray host: items register here, and the test clicks them over the bus.
class StatusNotifierWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
 public:
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }
  QStringList items() const { return registered; }
  QStringList registered;

 public slots:
  void RegisterStatusNotifierItem(const QString& service) {
    registered << service;
    emit StatusNotifierItemRegistered(service);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();
};

// One report of the test page: "kavro-test <kind> <json>".
struct Report {
  QString kind;
  QJsonValue value;
};

// A run of the host program; its standard error is kept line by line and echoed.
class HostRun {
 public:
  explicit HostRun(const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { read(); });
  }
  ~HostRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  void start() { process_.start(KAVRO_TESTBED, QStringList{}); }
  bool running() const { return process_.state() == QProcess::Running; }
  long pid() const { return static_cast<long>(process_.processId()); }

  bool wait_for(const QString& kind, std::chrono::milliseconds timeout) {
    return spin_until([&] { return find(kind).has_value(); }, timeout);
  }
  std::optional<QJsonValue> find(const QString& kind) const {
    for (const auto& report : reports_) {
      if (report.kind == kind) return report.value;
    }
    return std::nullopt;
  }
  bool wait_finished(std::chrono::milliseconds timeout) {
    const bool done = spin_until([&] { return process_.state() == QProcess::NotRunning; }, timeout);
    read();
    return done;
  }
  int exit_code() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
  const QStringList& lines() const { return lines_; }

 private:
  void read() {
    buffer_ += process_.readAllStandardError();
    for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
      const QString line = QString::fromUtf8(buffer_.left(end));
      buffer_.remove(0, end + 1);
      lines_ << line;
      std::fprintf(stderr, "[host %ld] %s\n", pid(), qPrintable(line));
      const qsizetype at = line.indexOf("kavro-test ");
      if (at < 0) continue;
      const QString rest = line.mid(at + 11);
      const QString kind = rest.section(' ', 0, 0);
      const QJsonDocument json = QJsonDocument::fromJson("[" + rest.section(' ', 1).toUtf8() + "]");
      reports_.push_back({kind, json.array().isEmpty() ? QJsonValue() : json.array().first()});
    }
  }

  QProcess process_;
  QByteArray buffer_;
  QStringList lines_;
  std::vector<Report> reports_;
};

class HostIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<QTemporaryDir>();
    const QDir root(root_->path());
    for (const char* folder : {"home", "runtime", "config", "bin"}) root.mkpath(folder);
    QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The system browser: records what it is given instead of opening it.
    const QString opener = root.filePath("bin/xdg-open");
    QFile script(opener);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$KAVRO_TEST_OPENED\"\nenv > \"$KAVRO_TEST_OPENED.env\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A lock and a socket file left by a host that is gone: the next start takes them over.
    QProcess gone;
    gone.start("/bin/true");
    gone.waitForStarted(5000);
    const qint64 dead = gone.processId();
    gone.waitForFinished(5000);
    QFile lock(root.filePath("runtime/com.mirvo.kavro.lock"));
    lock.open(QIODevice::WriteOnly);
    lock.write(QByteArray::number(dead) + "\n" KAVRO_TESTBED "\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    QFile(root.filePath("runtime/com.mirvo.kavro.socket")).open(QIODevice::WriteOnly);

    bus_process_ = std::make_unique<QProcess>();
    bus_process_->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus_process_->waitForStarted(5000));
    ASSERT_TRUE(spin_until([] { return bus_process_->canReadLine(); }, 10s)) << "no private session bus";
    bus_address_ = QString::fromUtf8(bus_process_->readLine()).trimmed();
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_address_, "kavro-test"));
    ASSERT_TRUE(bus_->isConnected());
    notifications_ = new NotificationService;
    watcher_ = new StatusNotifierWatcher;
    ASSERT_TRUE(
        bus_->registerObject("/org/freedesktop/Notifications", notifications_, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus_->registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(bus_->registerObject(
        "/StatusNotifierWatcher", watcher_,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus_->registerService("org.kde.StatusNotifierWatcher"));

    host_ = std::make_unique<HostRun>(environment());
    host_->start();
    ASSERT_TRUE(host_->wait_for("done", 90s) || host_->find("failed")) << "the test page never finished";
  }

  static void TearDownTestSuite() {
    host_.reset();
    if (bus_) QDBusConnection::disconnectFromBus("kavro-test");
    bus_.reset();
    delete notifications_;
    delete watcher_;
    if (bus_process_) {
      bus_process_->terminate();
      bus_process_->waitForFinished(5000);
    }
    bus_process_.reset();
    root_.reset();
  }

  static QProcessEnvironment environment() {
    const QDir root(root_->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "QT_QPA_PLATFORMTHEME", "WAYLAND_DISPLAY"}) {
      env.remove(name);
    }
    env.insert("HOME", root.filePath("home"));
    env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    env.insert("XDG_CONFIG_HOME", root.filePath("config"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    env.insert("PATH", root.filePath("bin") + ":" + env.value("PATH"));
    env.insert("BROWSER", root.filePath("bin/xdg-open"));
    env.insert("DEFAULT_BROWSER", root.filePath("bin/xdg-open"));
    env.insert("KAVRO_TEST_OPENED", root.filePath("opened.txt"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--inherited-from-parent");
    env.insert("QT_LOGGING_RULES", "qt.webenginecontext.info=true");
    return env;
  }

  static QJsonObject report(const QString& kind) {
    const auto value = host_->find(kind);
    return value ? value->toObject() : QJsonObject{};
  }

  // The host's window, once it is mapped.
  static std::optional<unsigned long> window() {
    std::optional<unsigned long> found;
    spin_until([&] { return (found = x11_.find(host_->pid(), "Kavro")).has_value(); }, 10s);
    return found;
  }

  static QDBusMessage call_tray(const QString& path, const QString& interface, const QString& method,
                                const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(watcher_->registered.value(0), path, interface, method);
    message.setArguments(args);
    return bus_->call(message, QDBus::Block, 5000);
  }

  static inline std::unique_ptr<QTemporaryDir> root_;
  static inline std::unique_ptr<QProcess> bus_process_;
  static inline QString bus_address_;
  static inline std::unique_ptr<QDBusConnection> bus_;
  static inline NotificationService* notifications_ = nullptr;
  static inline StatusNotifierWatcher* watcher_ = nullptr;
  static inline std::unique_ptr<HostRun> host_;
  static inline X11Windows x11_;
};

TEST_F(HostIntegrationTest, ThePageSeesTheHostBeforeItsModulesRun) {
  ASSERT_FALSE(host_->find("failed")) << host_->find("failed")->toString().toStdString();
  const QJsonObject page = report("page");
  EXPECT_EQ(page["hostAtStart"].toString(), "object");
  EXPECT_EQ(page["channelPrivate"].toString(), "undefined") << "qwebchannel.js must not leak into the page";
  EXPECT_TRUE(page["secure"].toBool());
  EXPECT_EQ(page["charset"].toString(), "UTF-8");
  EXPECT_EQ(page["title"].toString(), QString::fromUtf8("Kavro · sınama"));
  EXPECT_EQ(page["url"].toString(), "kavro://app/index.html");
  EXPECT_EQ(page["firstHeadElement"].toString(), "Content-Security-Policy");
  EXPECT_TRUE(page["evalRefused"].toBool()) << "the security policy must be in force";
  EXPECT_EQ(page["services"].toObject()["chat"].toString(), "http://127.0.0.1:8470");
  EXPECT_EQ(page["permissionAtStart"].toString(), "denied");

  EXPECT_EQ(report("media")["screen"].toString(), "granted");
  EXPECT_EQ(report("media")["worklet"].toString(), "loaded") << "audio worklets must load from the embedded pages";

  const QJsonObject fetched = report("fetch");
  EXPECT_EQ(fetched["data"].toObject()["greeting"].toString(), QString::fromUtf8("merhaba dünya"));
  EXPECT_EQ(fetched["status"].toInt(), 200);
  EXPECT_EQ(fetched["type"].toString(), "application/json; charset=utf-8");
  EXPECT_EQ(fetched["missing"].toString(), "TypeError");
  EXPECT_EQ(fetched["aborted"].toString(), "AbortError");
}

TEST_F(HostIntegrationTest, TheWebviewGetsTheHostsBrowserArguments) {
  // The engine lists the switches it runs with; every feature of both lists must be there.
  const QString features = host_->lines().filter(QRegularExpression("^\\s*\\*\\s+disable-features ")).value(0);
  for (const char* feature :
       {"msWebOOUI", "msPdfOOUI", "msSmartScreenProtection", "DesktopShareIndicator", "WebRtcHideLocalIpsWithMdns"}) {
    EXPECT_TRUE(features.contains(feature)) << feature << " in " << features.toStdString();
  }
  EXPECT_TRUE(host_->lines().filter(QRegularExpression("^\\s*\\*\\s+enable-features .*WebContentsForceDark")).size() ==
              1);

  // What the host passes on to the programs it starts (here: the system browser).
  QFile file(QDir(root_->path()).filePath("opened.txt.env"));
  ASSERT_TRUE(spin_until([&] { return file.exists(); }, 10s));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList environment = QString::fromUtf8(file.readAll()).split('\n');
  EXPECT_TRUE(environment.contains(
      "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--disable-gpu --enable-features=WebContentsForceDark --disable-infobars"))
      << "the inherited value must be replaced";
  EXPECT_TRUE(environment.contains(
      "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-infobars --enable-features=WebContentsForceDark "
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,DesktopShareIndicator,"
      "WebRtcHideLocalIpsWithMdns"));
  EXPECT_EQ(environment.contains("QTWEBENGINE_DISABLE_SANDBOX=1"), ::geteuid() == 0);
}

TEST_F(HostIntegrationTest, EachCommandAnswersThePage) {
  const QJsonObject commands = report("commands");
  EXPECT_EQ(commands["unlisten"].toString(), "function");
  struct Expected {
    bool ok;
    QJsonValue value;
  };
  const QString not_granted = " not allowed: the command is not granted to this window and page";
  const Expected expected[] = {
      {true, "linux"},
      {true, QJsonValue::Null},
      {true, false},
      {true, QJsonValue::Null},
      {true, true},
      {false, "invalid args `enabled` for command `set_autostart_enabled`: expected a boolean"},
      {false, "invalid args `enabled` for command `set_autostart_enabled`: missing required key"},
      {true, QJsonValue::Null},
      {true, false},
      {false, QJsonValue::Undefined},  // the system's text: checked below
      {true, QJsonValue::Null},
      {false,
       "Invalid update URL (origin not allowed): installers come only from http://127.0.0.1:8470/ or "
       "http://127.0.0.1:8472/, not from https://kavro.example/KavroSetup.exe"},
      {false, "invalid args `url` for command `download_and_run_update`: missing required key"},
      {false, "command no_such_command not found"},
      {true, "1.53.0"},
      {false, "window.set_always_on_top" + not_granted},
      {false, "only http, https and mailto addresses can be opened"},
      {false, "only http, https and mailto addresses can be opened"},
      {true, "linux"},
  };
  const QJsonArray results = commands["results"].toArray();
  ASSERT_EQ(results.size(), static_cast<qsizetype>(std::size(expected)));
  for (qsizetype i = 0; i < results.size(); ++i) {
    const QJsonObject result = results[i].toObject();
    const std::string label = QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_EQ(result["ok"].toBool(), expected[i].ok) << label;
    if (!expected[i].ok) {
      EXPECT_EQ(result["type"].toString(), "string") << "rejections are plain strings: " << label;
    }
    if (!expected[i].value.isUndefined()) {
      EXPECT_EQ(result["value"], expected[i].value) << label;
    }
  }
  EXPECT_TRUE(results[9].toObject()["value"].toString().contains("No such file or directory"));
}

TEST_F(HostIntegrationTest, LaunchAtLoginIsAnXdgAutostartEntry) {
  QFile entry(QDir(root_->path()).filePath("config/autostart/kavro.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("Exec=\"" KAVRO_TESTBED "\"\n")) << text.toStdString();
}

TEST_F(HostIntegrationTest, NotificationsGoToTheDesktopService) {
  EXPECT_EQ(report("notification")["asked"].toString(), "granted");
  EXPECT_EQ(report("notification")["permission"].toString(), "granted");
  EXPECT_TRUE(spin_until([] { return !notifications_->shown.isEmpty(); }, 10s));
  EXPECT_EQ(notifications_->shown, QStringList{"Kavro test|hello from the page"});
  EXPECT_EQ(notifications_->actions, (QStringList{"default", "Open"})) << "a click is its default action";

  // The user clicks it: the page's notification hears it.
  QDBusMessage clicked =
      QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
  clicked << 1u << QString("default");
  ASSERT_TRUE(bus_->send(clicked));
  EXPECT_TRUE(spin_until([] { return host_->find("notification-click").has_value(); }, 10s));
  EXPECT_EQ(report("notification-click")["title"].toString(), "Kavro test");
}

TEST_F(HostIntegrationTest, LinksOpenInTheSystemBrowserAndThePageStays) {
  EXPECT_EQ(report("links")["url"].toString(), "kavro://app/index.html");
  QStringList opened;
  spin_until(
      [&] {
        QFile file(QDir(root_->path()).filePath("opened.txt"));
        opened = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                : QStringList{};
        return opened.size() >= 4;
      },
      10s);
  spin_until([] { return false; }, 500ms);  // nothing more may arrive
  opened.sort();
  EXPECT_EQ(opened, (QStringList{"https://example.com/blank", "https://example.com/inner", "https://example.com/plain",
                                 "mailto:help@kavro.example"}));
}

TEST_F(HostIntegrationTest, TheWindowIsFramelessAtItsSize) {
  ASSERT_TRUE(x11_.connected());
  const auto main = window();
  ASSERT_TRUE(main);
  EXPECT_TRUE(x11_.viewable(*main));
  EXPECT_EQ(x11_.size(*main), std::make_pair(1200, 800));
  // For a person to look at: the window as the screen shows it.
  QProcess::execute("import", {"-window", "root", KAVRO_SCREENSHOT});
}

TEST_F(HostIntegrationTest, ClosingHidesTheWindowAndTheTrayBringsItBack) {
  const auto main = window();
  ASSERT_TRUE(main);
  x11_.request_close(*main);
  EXPECT_TRUE(spin_until([&] { return !x11_.viewable(*main); }, 10s)) << "closing must hide the window";
  spin_until([] { return false; }, 1s);
  EXPECT_TRUE(host_->running()) << "closing must not end the program";

  ASSERT_TRUE(spin_until([] { return !watcher_->registered.isEmpty(); }, 10s)) << "no tray icon registered";
  const QDBusMessage click = call_tray("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {0, 0});
  EXPECT_NE(click.type(), QDBusMessage::ErrorMessage) << click.errorMessage().toStdString();
  EXPECT_TRUE(spin_until([&] { return x11_.viewable(*main); }, 10s)) << "a left click must show the window";
  EXPECT_TRUE(spin_until([&] { return x11_.focused(*main); }, 5s)) << "and focus it";
}

TEST_F(HostIntegrationTest, ASecondStartShowsTheFirstAndEndsWithZero) {
  const auto main = window();
  ASSERT_TRUE(main);
  x11_.request_close(*main);
  ASSERT_TRUE(spin_until([&] { return !x11_.viewable(*main); }, 10s));

  HostRun second(environment());
  second.start();
  ASSERT_TRUE(second.wait_finished(30s));
  EXPECT_EQ(second.exit_code(), 0);
  EXPECT_FALSE(second.find("page")) << "the second start must not open a page of its own";
  EXPECT_TRUE(spin_until([&] { return x11_.viewable(*main); }, 10s));
  EXPECT_TRUE(spin_until([&] { return x11_.focused(*main); }, 5s));
  EXPECT_TRUE(host_->running());
}

TEST_F(HostIntegrationTest, TrayQuitTellsThePageAndEndsAfterTheGrace) {
  ASSERT_TRUE(host_->running());
  ASSERT_FALSE(watcher_->registered.isEmpty());
  // The menu's items in order, as a tray host reads them: (id, properties, children).
  const QDBusMessage layout =
      call_tray("/MenuBar", "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList{"label"}});
  ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
  int quit_id = 0;
  QStringList labels;
  const QDBusArgument root = layout.arguments().value(1).value<QDBusArgument>();
  int root_id = 0;
  QVariantMap root_properties;
  root.beginStructure();
  root >> root_id >> root_properties;
  root.beginArray();
  while (!root.atEnd()) {
    QDBusVariant child;
    root >> child;
    const QDBusArgument item = child.variant().value<QDBusArgument>();
    int id = 0;
    QVariantMap properties;
    item.beginStructure();
    item >> id >> properties;
    labels << properties.value("label").toString();
    if (labels.back() == "Quit") quit_id = id;
  }
  root.endArray();
  root.endStructure();
  EXPECT_EQ(labels, (QStringList{"Show", "Quit"}));
  ASSERT_NE(quit_id, 0) << "the tray menu has no Quit item";
  QElapsedTimer since_quit;
  since_quit.start();
  call_tray("/MenuBar", "com.canonical.dbusmenu", "Event",
            {quit_id, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_TRUE(host_->wait_for("event", 3s)) << "app:quit must reach the page at once";
  EXPECT_EQ(host_->find("event")->toObject()["event"].toString(), "app:quit");
  EXPECT_TRUE(host_->find("event")->toObject()["payload"].isNull());
  ASSERT_TRUE(host_->wait_finished(15s));
  EXPECT_GE(since_quit.elapsed(), 2900);
  EXPECT_EQ(host_->exit_code(), 0);
  EXPECT_FALSE(host_->find("event-after-unlisten"));
}

TEST_F(HostIntegrationTest, ConfirmQuitEndsAtOnceWithoutAnswering) {
  // The page left itself a note before Quit; that it reads it back shows Quit saved the profile.
  HostRun run(environment());
  run.start();
  ASSERT_TRUE(run.wait_for("confirm-quit", 60s));
  ASSERT_TRUE(run.wait_finished(5s));
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_FALSE(run.find("confirm-quit-answered"));
}

TEST_F(HostIntegrationTest, AFailedStartWritesOneLineAndExitsWith101) {
  QProcessEnvironment env = environment();
  env.remove("DISPLAY");
  HostRun run(env);
  run.start();
  ASSERT_TRUE(run.wait_finished(30s));
  EXPECT_EQ(run.exit_code(), 101);
  ASSERT_EQ(run.lines().size(), 1) << run.lines().join("\n").toStdString();
  EXPECT_TRUE(run.lines().front().startsWith("kavro: running the application failed: "))
      << run.lines().front().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "host_integration_test.moc"
