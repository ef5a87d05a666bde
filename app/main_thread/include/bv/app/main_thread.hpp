#pragma once
// Running work on the GTK main thread from anywhere: at once when already there, else queued on
// the default main context, never run on the calling thread.

#include <functional>

namespace bv::app {

void post_to_main(std::move_only_function<void()> work);

}  // namespace bv::app
