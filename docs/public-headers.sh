#!/usr/bin/env bash
# Prints the public headers of the toolkit, relative to the source root: the
# two umbrella headers, the headers hosts include by name beside them (those
# that need a library of the host's, such as OpenCV), and every header these
# reach through #include <tyr/...>.
# These are the headers that are installed (flat, as include/tyr/<name>) and
# documented. With --installed, prints the installed names instead.
set -euo pipefail
installed=false
if [[ ${1:-} == --installed ]]; then installed=true; shift; fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
# Where a public header's name lives in the source tree.
locate() {
    local found
    found=$(find common imaging capture -name "$1" -type f)
    [[ $(wc -l <<<"$found") == 1 && -n $found ]] || { echo "public header $1: found '$found'" >&2; exit 1; }
    echo "$found"
}
declare -A seen=()
queue=(imaging/tyrImaging.h capture/tyrCapLib.h imaging/image/OpenCvAdapter.h)
while ((${#queue[@]})); do
    h=${queue[0]}
    queue=("${queue[@]:1}")
    [[ -n ${seen[$h]:-} ]] && continue
    seen[$h]=1
    while IFS= read -r name; do queue+=("$(locate "$name")"); done < <(
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<tyr\/\([^>]*\)>.*/\1/p' "$h")
done
if $installed; then
    for h in "${!seen[@]}"; do basename "$h"; done | sort
else
    printf '%s\n' "${!seen[@]}" | sort
fi
