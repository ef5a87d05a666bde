/*
 * Routes a command name to its body and turns whatever the body does into a reply. One table,
 * gathered from the groups' rows on first use, feeds both the list of commands and each
 * dispatcher's lookup map. Sync bodies run inside invoke on the caller's thread, while async
 * bodies are spawned on the executor and reply when they complete. An unknown name and a body that
 * throws a standard exception both end in a rejection.
 */
#include "bv/app/commands/dispatcher.hpp"

#include <exception>
#include <unordered_map>

#include <asio/co_spawn.hpp>

#include "bv/core/log.hpp"
#include "call.hpp"

namespace bv::app::commands {
namespace {

using detail::Reply;
using detail::Row;

constexpr std::string_view kLogTarget = "bv_app::commands";

const std::vector<Row>& all_rows() {
  // Built once and never changed afterwards, so the row pointers in each dispatcher's map and the
  // name views taken from the rows stay valid.
  static const std::vector<Row> rows = [] {
    std::vector<Row> out;
    for (auto group : {detail::state_rows, detail::profile_rows, detail::controller_rows, detail::firmware_rows,
                       detail::update_rows, detail::system_rows, detail::remote_rows}) {
      for (const Row& row : group()) out.push_back(row);
    }
    return out;
  }();
  return rows;
}

Reply body_failed(std::string_view name, const char* what) {
  return Reply::rejection("the command `" + std::string(name) + "` failed: " + what);
}

}  // namespace

struct Dispatcher::Impl {
  std::shared_ptr<AppState> state;
  asio::any_io_executor executor;
  std::shared_ptr<const Platform> platform;
  std::unordered_map<std::string_view, const Row*> by_name;
};

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, asio::any_io_executor executor, Platform platform)
    : impl_(std::make_shared<Impl>()) {
  impl_->state = std::move(state);
  impl_->executor = std::move(executor);
  impl_->platform = std::make_shared<const Platform>(std::move(platform));
  // emplace keeps the first row of a name, so a duplicate in a later group would be listed by
  // commands() but not reachable.
  for (const Row& row : all_rows()) impl_->by_name.emplace(row.name, &row);
}

Dispatcher::~Dispatcher() = default;

std::span<const CommandName> Dispatcher::commands() {
  static const std::vector<CommandName> names = [] {
    std::vector<CommandName> out;
    for (const Row& row : all_rows()) {
      out.push_back({row.name, row.sync != nullptr ? CommandMode::Sync : CommandMode::Async});
    }
    return out;
  }();
  return names;
}

void Dispatcher::invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) {
  const auto found = impl_->by_name.find(name);
  if (found == impl_->by_name.end()) {
    reply(Reply::rejection("the command `" + std::string(name) + "` does not exist"));
    return;
  }
  const Row& row = *found->second;
  // The name only: argument objects may carry secrets.
  log::debug(kLogTarget, "command", {{"name", std::string(row.name)}});

  if (row.sync != nullptr) {
    detail::SyncCall call{*impl_->state, *impl_->platform, detail::Args(row.name, std::move(args_json))};
    Reply result;
    try {
      result = row.sync(call);
    } catch (const std::exception& error) {
      result = body_failed(row.name, error.what());
    }
    // Called outside the try block, so an exception from the reply function is not mistaken for a
    // failed body and answered twice.
    reply(std::move(result));
    return;
  }

  // The call shares ownership of the state and platform, so a running task does not depend on the
  // dispatcher staying alive.
  detail::AsyncCall call{impl_->state, impl_->platform, impl_->executor, detail::Args(row.name, std::move(args_json))};
  asio::co_spawn(impl_->executor, row.async(std::move(call)),
                 [reply = std::move(reply), name = row.name](std::exception_ptr failure, Reply result) mutable {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& error) {
                       result = body_failed(name, error.what());
                     } catch (...) {
                       result = body_failed(name, "unknown failure");
                     }
                   }
                   reply(std::move(result));
                 });
}

}  // namespace bv::app::commands
