#pragma once
// The application's own URI scheme: serves the embedded page to the main web view, with its
// security policy header on documents. Requests are answered off the main thread (each
// decompresses into its own buffer) and finished on it.

#include <webkit2/webkit2.h>

#include "bv/app/assets/asset_table.hpp"

namespace bv::app::gtk {

// Registers the scheme on `context`; only requests of `view` (once set) are answered.
class PageScheme {
 public:
  PageScheme(WebKitWebContext* context, const assets::AssetTable& page, std::string_view policy);
  void serve_only(WebKitWebView* view) { view_ = view; }

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void answer(WebKitURISchemeRequest* request);

  const assets::AssetTable& page_;
  std::string policy_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace bv::app::gtk
