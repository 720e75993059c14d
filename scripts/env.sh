# Shared settings of the environment scripts (sourced, not run).
QV_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QV_PACKAGES="$QV_REPO/scripts/packages.txt"
# The forky root lives outside the repository: root's in /var/cache, an ordinary
# user's in their own cache folder. QUORVANE_ENV_ROOT moves it.
if [ "$(id -u)" -eq 0 ]; then
  QV_ROOT=${QUORVANE_ENV_ROOT:-/var/cache/quorvane/forky-root}
else
  QV_ROOT=${QUORVANE_ENV_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/forky-root}
fi

qv_is_root() { [ "$(id -u)" -eq 0 ]; }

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

# Installs Debian packages on the host itself with the host's apt-get; an
# ordinary user is asked for sudo once, with the reason first.
# qv_host_install REASON PACKAGE...
qv_host_install() {
  local reason=$1; shift
  local apt=(apt-get)
  if ! qv_is_root; then
    command -v sudo >/dev/null || {
      echo "setup-env: $reason, and this needs root: run 'apt-get install $*' as root, then run this again" >&2
      return 1
    }
    echo "setup-env: $reason; asking sudo once to install $* with apt-get" >&2
    apt=(sudo DEBIAN_FRONTEND=noninteractive apt-get)
  fi
  # Set-ups of several checkouts may get here together: one apt run at a time.
  (
    if qv_is_root; then mkdir -p /var/cache/quorvane; exec 8>/var/cache/quorvane/host-apt.lock; flock 8; fi
    missing=()
    for p in "$@"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p"); done
    [ ${#missing[@]} -eq 0 ] && exit 0
    "${apt[@]}" update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"
  )
}
