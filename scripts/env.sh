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
qv_stamp() { qv_package_names | sort | sha256sum | cut -d' ' -f1; }
