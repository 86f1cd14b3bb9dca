# Sourced by the wine test scripts that need a prefix of their own (sh or
# bash). Booting a prefix takes a wineboot of its own (tens of seconds under
# load); a copy of one booted once for the run (wine_prefix_template.sh, the
# ctest fixture wine.prefix_template) takes a few seconds, and each test
# starts from the same clean state whatever an earlier test left.
#
# wine_fresh_prefix PREFIX TEMPLATE: PREFIX (and its HOME, PREFIX.home) is
# made anew as a copy of TEMPLATE, a booted prefix no wine server holds.
# Fails when TEMPLATE is not ready.
wine_fresh_prefix() {
  [ -f "$2.ready" ] || { echo "wine prefix template $2 is not ready" >&2; return 1; }
  rm -rf "$1" "$1.home"
  mkdir -p "$1" "$1.home"
  # system32 holds most of the bytes and nothing writes over its files in
  # place, so it is hard-linked; the rest (registry, user folders) is copied.
  (cd "$2" && tar --exclude=./drive_c/windows/system32 -cf - .) | (cd "$1" && tar -xf -) || return 1
  cp -al "$2/drive_c/windows/system32" "$1/drive_c/windows/system32" || return 1
  # The user folders that wine linked to the template's HOME go to this
  # prefix's own.
  for link in "$1"/drive_c/users/*/*; do
    if [ -L "$link" ] && [ "$(readlink "$link")" = "$2.home" ]; then ln -sfn "$1.home" "$link"; fi
  done
}
