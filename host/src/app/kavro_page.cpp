#include "app/kavro_page.h"

#include <QWebEngineNewWindowRequest>

#include "app/asset_scheme_handler.h"
#include "app/external_links.h"

namespace kavro {

KavroPage::KavroPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, &KavroPage::on_permission_requested);
  connect(this, &QWebEnginePage::newWindowRequested, this, &KavroPage::on_new_window_requested);
}

bool KavroPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  // Frames (video embeds) are held to the security policy's frame sources by the engine.
  if (!is_main_frame || is_local_page(url)) return true;
  if (type == NavigationTypeLinkClicked) open_external_link(url);
  return false;
}

void KavroPage::on_permission_requested(const QUrl& origin, Feature feature) {
  const bool media = feature == MediaAudioCapture || feature == MediaVideoCapture ||
                     feature == MediaAudioVideoCapture || feature == DesktopVideoCapture ||
                     feature == DesktopAudioVideoCapture;
  setFeaturePermission(origin, feature,
                       media && is_local_page(origin) ? PermissionGrantedByUser : PermissionDeniedByUser);
}

void KavroPage::on_new_window_requested(QWebEngineNewWindowRequest& request) {
  if (request.isUserInitiated()) open_external_link(request.requestedUrl());
}

}  // namespace kavro
