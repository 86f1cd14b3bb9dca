#!/bin/sh
# Removes what the setup installed: the program, its menu entry and icons.
# The game client and the launcher's data stay.
set -u
data=${XDG_DATA_HOME:-}
case $data in /*) ;; *) data=${HOME:?HOME is not set}/.local/share ;; esac
root=$data/KelmoraLauncher

rm -f -- "$data/applications/kelmora-launcher.desktop"
for dir in "$data"/icons/hicolor/*x*/apps; do
  [ -f "$dir/kelmora-launcher.png" ] || continue
  rm -f -- "$dir/kelmora-launcher.png"
  # Folders go only when nothing else is in them.
  rmdir -- "$dir" "${dir%/apps}" 2>/dev/null
done
rmdir -- "$data/icons/hicolor" "$data/icons" "$data/applications" 2>/dev/null
if [ -L "$root/app" ]; then rm -f -- "$root/app"; fi
for old in "$root"/app-????????; do
  [ ! -d "$old" ] || rm -rf -- "$old"
done
rm -f -- "$root/.setup.lock"
rmdir -- "$root" 2>/dev/null
printf 'Kelmora Launcher was removed. The game client and your data are kept in %s.\n' "$root"
exit 0
