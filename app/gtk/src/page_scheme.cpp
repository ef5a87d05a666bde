/*
 * Answers a web view's requests for the page scheme from an asset table. The constructor registers
 * the scheme; each request then goes through answer, which checks the view and the address on the
 * calling thread and packs the rest into a Job. A GTask worker fills the job's response, and the
 * task's callback, back in the main context where the task was made, passes it to finish or fail.
 * Until serve_only has named a view, every request is refused.
 */
#include "page_scheme.hpp"

#include <memory>
#include <optional>
#include <string>

#include "bv/app/assets/page_server.hpp"
#include "bv/core/log.hpp"

namespace bv::app::gtk {
namespace {

constexpr std::string_view kLogTarget = "bv_app::page";

// Policy and path are copies, so the worker reads nothing through PageScheme; the table is only
// pointed to and must outlive the task.
struct Job {
  const assets::AssetTable* page;
  std::string policy;
  std::string path;
  std::optional<assets::PageResponse> response;
};

void fail(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Moves the body to a heap string that the GBytes frees with its last reference, so WebKit can
// still read the stream after this function drops its own references.
void finish(WebKitURISchemeRequest* request, assets::PageResponse& response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string content_type(response.content_type);
  webkit_uri_scheme_response_set_content_type(answer, content_type.c_str());
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", (content_type + "; charset=utf-8").c_str());
  if (response.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

PageScheme::PageScheme(WebKitWebContext* context, const assets::AssetTable& page, std::string_view policy)
    : page_(page), policy_(policy) {
  const std::string scheme(assets::kPageScheme);
  // The context keeps a bare pointer to this object, so it must stay at its address while requests
  // can arrive.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &PageScheme::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context like https, and the page's module script (fetched in CORS mode) loads
  // from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void PageScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<PageScheme*>(self)->answer(request);
}

void PageScheme::answer(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(request) != view_) {
    log::warn(kLogTarget, "page request from another view refused", {{"uri", uri != nullptr ? uri : ""}});
    fail(request, "not served to this view");
    return;
  }
  auto path = assets::request_path(uri != nullptr ? uri : "");
  if (!path) {
    fail(request, "not on the application's origin");
    return;
  }

  auto job = std::make_unique<Job>(Job{&page_, policy_, std::move(*path), std::nullopt});
  // The task holds a reference to the request as its source object, which keeps it alive until the
  // callback answers it.
  GTask* task = g_task_new(
      request, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
        auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        if (job->response) {
          finish(request, *job->response);
        } else {
          log::warn(kLogTarget, "page request answered with an error", {{"path", job->path}});
          fail(request, "no such page file");
        }
      },
      nullptr);
  g_task_set_task_data(task, job.release(), [](gpointer data) { delete static_cast<Job*>(data); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    // The result travels in the job, not in the task's value: an empty response makes the callback
    // fail the request, though the task itself returns TRUE.
    job->response = assets::serve(*job->page, job->path, job->policy);
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

}  // namespace bv::app::gtk
