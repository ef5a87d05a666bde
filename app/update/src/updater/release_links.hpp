#pragma once
// The links of a release archive as it is unpacked, and where each leads. A link is kept when its
// target, with every link on the way followed, stays inside the release's folder: a target may
// climb with ".." and come down again ("lib/data -> ../share/data.bin"), but never above the folder.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::update {

class ReleaseLinks {
 public:
  // Records the link at `path` (relative to the folder, without "..") leading to `target`.
  void add(std::string_view path, std::string_view target);
  // Whether the link at `path` leads inside the folder, following the links recorded so far. A
  // circle of links, an absolute target and more links on the way than the kernel follows lead
  // nowhere inside.
  bool leads_inside(std::string_view path) const;
  // The first link recorded that leads outside once every link is known: a link made later can
  // lie on the way of an earlier one.
  std::optional<std::string> first_leading_outside() const;

 private:
  std::map<std::string, std::string, std::less<>> targets_;  // by the link's path, "." parts dropped
  std::vector<std::string> order_;
};

}  // namespace bv::update
