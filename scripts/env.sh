# Shared settings of the build scripts (sourced, not run).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# CI clones into another folder: let ccache ignore where the tree lives, and reuse the session's cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
jobs="$(nproc 2>/dev/null || echo 2)"

tavik_build() {
  local preset="$1"
  cmake --preset "$preset" -S "$root" >/dev/null
  cmake --build --preset "$preset" --parallel "$jobs"
}
