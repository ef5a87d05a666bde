#include "release_links.hpp"

#include <deque>
#include <ranges>

namespace bv::update {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinksOnTheWay = 40;

// The names of a path, "" and "." dropped, ".." kept.
std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  for (const auto part : std::views::split(path, '/')) {
    std::string_view name(part.begin(), part.end());
    if (!name.empty() && name != ".") parts.emplace_back(name);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

}  // namespace

void ReleaseLinks::add(std::string_view path, std::string_view target) {
  auto key = joined(parts_of(path));
  if (targets_.insert_or_assign(key, std::string(target)).second) order_.push_back(std::move(key));
}

bool ReleaseLinks::leads_inside(std::string_view path) const {
  // `at` is where the walk stands, below the folder; `ahead` the names still to walk. The walk
  // starts at the folder with the link's own path, so the link is the first one followed.
  std::vector<std::string> at;
  const auto names = parts_of(path);
  std::deque<std::string> ahead(names.begin(), names.end());
  int followed = 0;
  // When `at` names a link, it is replaced by the link's folder and its target is walked next.
  const auto follow = [&] {
    const auto link = targets_.find(joined(at));
    if (link == targets_.end()) return true;
    const std::string& target = link->second;
    if (++followed > kMaxLinksOnTheWay || target.empty() || target.starts_with('/')) return false;
    at.pop_back();
    const auto parts = parts_of(target);
    ahead.insert(ahead.begin(), parts.begin(), parts.end());
    return true;
  };
  while (!ahead.empty()) {
    std::string name = std::move(ahead.front());
    ahead.pop_front();
    if (name == "..") {
      if (at.empty()) return false;  // above the folder
      at.pop_back();
      continue;
    }
    at.push_back(std::move(name));
    if (!follow()) return false;
  }
  return true;
}

std::optional<std::string> ReleaseLinks::first_leading_outside() const {
  for (const auto& path : order_) {
    if (!leads_inside(path)) return path;
  }
  return std::nullopt;
}

}  // namespace bv::update
