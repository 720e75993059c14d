# Shared settings of the environment scripts (sourced, not run).
QV_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QV_PACKAGES="$QV_REPO/scripts/packages.txt"
# The forky root lives outside the repository; QUORVANE_ENV_ROOT moves it.
QV_ROOT=${QUORVANE_ENV_ROOT:-/var/cache/quorvane/forky-root}

qv_native() {
  # A forky or sid host has every package: no root needed.
  [ -r /etc/os-release ] || return 1
  . /etc/os-release
  case "${VERSION_CODENAME:-}" in forky|sid) return 0 ;; esac
  case "${VERSION_ID:-}" in ''|1[0-3]|[0-9]) return 1 ;; esac
  return 0
}

qv_package_names() { grep -v -E '^\s*(#|$)' "$QV_PACKAGES"; }
# The stamp lists every package installed so far; a list that adds nothing to it
# needs no apt run, so checkouts with different lists can share one root.
qv_installed() { [ -r "$1" ] && [ -z "$(qv_package_names | sort -u | comm -23 - <(sort -u "$1"))" ]; }
qv_record_installed() { { cat "$1" 2>/dev/null || true; qv_package_names; } | sort -u >"$1.new" && mv "$1.new" "$1"; }
