#pragma once
// The data-less alternative of a tagged union (and the content of a JSON null). Kept apart so a
// record header can name it without the JSON layer.

namespace bv::json {

struct Unit {
  bool operator==(const Unit&) const = default;
};

}  // namespace bv::json
