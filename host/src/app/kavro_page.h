#pragma once

#include <QWebEnginePage>

namespace kavro {

// The page policy of the window: the main frame stays on the embedded pages (a clicked link to
// the web opens in the system browser instead), new windows open nothing inside the program,
// and our own pages get the microphone, camera and screen without a prompt.
class KavroPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit KavroPage(QWebEngineProfile* profile, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  void on_permission_requested(const QUrl& origin, Feature feature);
  void on_new_window_requested(QWebEngineNewWindowRequest& request);
};

}  // namespace kavro
