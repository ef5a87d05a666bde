// bv_x11_keys: presses keys on the X display through the server's XTest extension, as a keyboard
// does, for the real window's tests: the window then gets them as it gets a user's, accelerators
// included (WebDriver's key actions go to the page alone). A test program, never installed.
//
//   bv_x11_keys KEYSYM...     (on the display of DISPLAY; e.g. bv_x11_keys Control_L q)
//
// The keys go down in the order given and come up in the reverse order: a chord such as Ctrl+Q.
// The keyboard focus decides which window gets them.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bv_x11_keys KEYSYM...\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bv_x11_keys: cannot open the display\n");
    return 1;
  }
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "bv_x11_keys: the display has no XTest extension\n");
    XCloseDisplay(display);
    return 1;
  }
  std::vector<KeyCode> keys;
  for (int i = 1; i < argc; ++i) {
    const KeySym symbol = XStringToKeysym(argv[i]);
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0) {
      std::fprintf(stderr, "bv_x11_keys: no key for %s on this display\n", argv[i]);
      XCloseDisplay(display);
      return 1;
    }
    keys.push_back(code);
  }
  for (KeyCode key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) XTestFakeKeyEvent(display, *key, False, CurrentTime);
  // Delivered before the program ends.
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
