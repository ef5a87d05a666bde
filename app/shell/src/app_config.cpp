/*
 * Puts the fixed defaults together with the page's base policy and checks them once against the
 * embedded page. `build_app_context_on_own_thread` hands a `ContextJob` in its own stack frame to
 * a new thread, which fills in the result through `build_app_context`; the caller waits for it and
 * moves the result out.
 */
#include "bv/app/shell/app_config.hpp"

#include <pthread.h>

#include "bv/support/errno_text.hpp"
#include <optional>

#include "bv/app/assets/csp.hpp"
#include "bv/app/assets/page_server.hpp"

namespace bv::app::shell {
namespace {

constexpr std::size_t kContextStackBytes = 8U << 20U;

struct ContextJob {
  const assets::AssetTable* page;
  std::optional<std::expected<AppContext, std::string>> result;
};

void* build_on_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result = build_app_context(*job->page);
  return nullptr;
}

}  // namespace

AppConfig app_config() { return AppConfig{AppIdentity{}, WindowConfig{}, TrayIconConfig{}, assets::kBasePolicy}; }

std::expected<AppContext, std::string> build_app_context(const assets::AssetTable& page) {
  // The context only points at `page`, so the table must outlive it.
  AppContext context{app_config(), {}, &page};
  auto version = firmware::SemVer::parse(context.config.identity.version);
  if (!version) return std::unexpected("the version `" + std::string(context.config.identity.version) + "` does not parse");
  context.version = std::move(*version);
  // The url "index.html" becomes "/index.html", the path looked up in the table.
  const std::string start = "/" + std::string(context.config.main_window.url);
  if (!assets::get(page, start)) return std::unexpected("the embedded page has no readable " + start);
  return context;
}

std::expected<AppContext, std::string> build_app_context_on_own_thread(const assets::AssetTable& page) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(support::errno_text(error));
  ContextJob job{&page, std::nullopt};
  pthread_t thread{};
  // pthread calls return their error number instead of setting errno, so `error` carries the first
  // failure.
  int error = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  if (error == 0) error = pthread_create(&thread, &attributes, build_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected("could not start the configuration thread: " + support::errno_text(error));
  // The join must come before `job` is read or goes out of scope, because the thread writes into
  // this stack frame.
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected("the configuration thread ended without a result");
  return std::move(*job.result);
}

}  // namespace bv::app::shell
