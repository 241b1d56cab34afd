#pragma once
// What a window manager and a user do to the X server from outside the app.

namespace velmir::test {

// Sets _NET_WORKAREA on the root window, as a window manager does for its panels.
bool publish_work_area(long x, long y, long width, long height);
// Moves the pointer to a place on the screen.
bool put_pointer(int x, int y);

}  // namespace velmir::test
