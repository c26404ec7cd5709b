#!/usr/bin/env bash
# Prints the public headers of the toolkit, relative to the source root: the
# two umbrella headers and every header they reach through #include "...".
# These are the headers that are installed and documented.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
declare -A seen=()
queue=(imaging/tyrImaging.h capture/tyrCapLib.h)
while ((${#queue[@]})); do
    h=${queue[0]}
    queue=("${queue[@]:1}")
    [[ -n ${seen[$h]:-} ]] && continue
    seen[$h]=1
    [[ -f $root/$h ]] || continue
    while IFS= read -r inc; do queue+=("$inc"); done < <(
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$root/$h")
done
printf '%s\n' "${!seen[@]}" | sort
