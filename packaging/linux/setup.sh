#!/bin/sh
# Per-user install or upgrade of the launcher, run from the unpacked
# self-extracting archive (the current folder). "/S": silent; after a silent
# upgrade the new launcher is started, as the Windows setup does.
set -u
here=$(pwd)
silent=0
for arg in "$@"; do
  case $arg in
    /S | /s) silent=1 ;;
  esac
done

say() { if [ "$silent" = 0 ]; then printf '%s\n' "$*"; fi; }
die() { printf 'Kelmora Launcher setup: %s\n' "$*" >&2; exit 1; }

# XDG places; a relative XDG_DATA_HOME is ignored, as the XDG rules say.
data=${XDG_DATA_HOME:-}
case $data in /*) ;; *) [ -n "${HOME:-}" ] || die "HOME is not set"; data=$HOME/.local/share ;; esac
root=$data/KelmoraLauncher
app=$root/app

# A damaged archive changes nothing.
for file in kelmora-launcher uninstall.sh kelmora-launcher.desktop.in icons/kelmora-launcher-16.png icons/kelmora-launcher-256.png; do
  [ -f "$file" ] || die "the archive lacks $file; nothing was installed"
done

# The launcher's window needs GTK 3 and WebKitGTK 4.1: without them nothing
# is installed, and the player is told which library is missing.
missing=$(LC_ALL=C ldd "$here/kelmora-launcher" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p')
if ! LC_ALL=C ldd "$here/kelmora-launcher" >/dev/null 2>&1; then missing=${missing:-"(the system could not load the program)"}; fi
if [ -n "$missing" ]; then
  printf 'Kelmora Launcher needs shared libraries this system lacks:\n' >&2
  for lib in $missing; do printf '  %s\n' "$lib" >&2; done
  printf 'Install GTK 3 and WebKitGTK 4.1 first (Debian and Ubuntu: libgtk-3-0 libwebkit2gtk-4.1-0;\nFedora: gtk3 webkit2gtk4.1), then run this setup again. Nothing was installed.\n' >&2
  exit 2
fi

mkdir -p "$root" || die "cannot create $root"
# One setup at a time: a second one would remove the first one's stage.
if command -v flock >/dev/null 2>&1; then
  exec 9>>"$root/.setup.lock" && flock 9 || die "cannot lock $root/.setup.lock"
fi
[ -L "$app" ] || [ ! -e "$app" ] || die "$app is in the way (not made by this setup); move it and run the setup again"
upgrade=0
[ -L "$app" ] && [ -x "$app/kelmora-launcher" ] && upgrade=1

# The new version is staged complete in a folder of its own, then `app`, a
# link, is pointed at it by one rename: a setup stopped at any point leaves
# the old version or the new one, never a mix.
stage=$(mktemp -d "$root/app-XXXXXXXX") || die "cannot create a folder in $root"
cp kelmora-launcher uninstall.sh "$stage/" || { rm -rf -- "$stage"; die "cannot copy the program to $stage"; }
if [ -f release-key.pub ]; then cp release-key.pub "$stage/" || { rm -rf -- "$stage"; die "cannot copy the release key"; }; fi
chmod 0755 "$stage" "$stage/kelmora-launcher" "$stage/uninstall.sh"
link=$root/.app-link-$$
rm -f -- "$link"
ln -s "$(basename "$stage")" "$link" && mv -T -- "$link" "$app" || { rm -f -- "$link"; rm -rf -- "$stage"; die "cannot switch to the new version"; }
# Earlier versions, and stages of setups that were stopped.
for old in "$root"/app-????????; do
  [ "$old" = "$stage" ] || [ ! -d "$old" ] || rm -rf -- "$old"
done

# Menu entry and icons. Exec quotes the path as the desktop entry rules ask.
exec_path=$(printf '%s' "$app/kelmora-launcher" | sed -e 's/[\\"`$]/\\\\&/g' -e 's/%/%%/g')
applications=$data/applications
mkdir -p "$applications" || die "cannot create $applications"
sed "s|@EXEC@|\"$(printf '%s' "$exec_path" | sed 's/[|&\\]/\\&/g')\"|" kelmora-launcher.desktop.in > "$applications/.kelmora-launcher.desktop.new" &&
  mv -f -- "$applications/.kelmora-launcher.desktop.new" "$applications/kelmora-launcher.desktop" || die "cannot write the menu entry"
for icon in icons/kelmora-launcher-*.png; do
  size=${icon#icons/kelmora-launcher-}; size=${size%.png}
  dir=$data/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir" && cp "$icon" "$dir/.kelmora-launcher.png.new" && mv -f -- "$dir/.kelmora-launcher.png.new" "$dir/kelmora-launcher.png" || die "cannot write the icons"
done

say "Kelmora Launcher is installed in $app."
say "Start it from your applications menu; remove it with $app/uninstall.sh"
if [ "$silent" = 1 ] && [ "$upgrade" = 1 ]; then
  # Detached from the hand-off that waits for this setup to end.
  if command -v setsid >/dev/null 2>&1; then setsid "$app/kelmora-launcher" </dev/null >/dev/null 2>&1 &
  else nohup "$app/kelmora-launcher" </dev/null >/dev/null 2>&1 & fi
fi
exit 0
