#!/usr/bin/env bash
# Installs everything Velmir needs on a Debian 12 machine, as root: Debian packages and the pinned
# npm packages. Quiet when all is already there; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  # build
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format pkg-config lld
  # libraries
  libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev nlohmann-json3-dev
  libacl1-dev acl libsystemd-dev libtss2-dev libseccomp-dev
  # test peers and tools
  swtpm swtpm-tools hyperfine
  # the file-encryption benchmark's anchor, and the timing of its final flush
  age strace
  # the engine's unit file is checked with systemd-analyze
  systemd
  # the agent's pages: built with Vite, tested in headless Chromium
  chromium fonts-dejavu-core
  # the agent's shell: windows and web views, tray, packed pages, gateway client; tests on Xvfb
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libbrotli-dev libcurl4-openssl-dev
  librsvg2-common
  # how web views paint: the display's OpenGL renderer, asked through EGL over XCB or Wayland
  libegl-dev libxcb1-dev libwayland-dev
  # the agent opens web addresses in the default browser through the desktop's opener
  xdg-utils
  xvfb xauth
  # Desktop Assist: the accessibility bus, the shortcuts, synthesized keys and the clipboard
  libatspi2.0-dev libx11-dev libxtst-dev libxfixes-dev libgdk-pixbuf-2.0-dev
  # its test desktop: a window manager, the session and accessibility buses, GTK test windows
  # with their accessibility bridge, the tools that press keys and read the clipboard, and the
  # X tools that read window geometry and properties
  openbox dbus at-spi2-core libatk-adaptor python3-gi gir1.2-gtk-3.0 xdotool xclip x11-utils
  # a compositing manager, started by the tests of windows on desktops with and without one
  xcompmgr
  # stand-ins for the desktop's services on private buses (file manager, service manager), and a
  # journal made on the spot for the diagnosis
  python3-dbus systemd-journal-remote
  # the agent hands links and folders to the desktop's own handler
  xdg-utils
)

missing=()
for pkg in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages: pinned by package-lock.json, never with install scripts. Reinstall only when the
# lock file changed since the last install.
stamp=node_modules/.velmir-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "setup: installing npm packages"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
  echo "$want" >"$stamp"
fi
