# Medians of whole-process runs, for the bench scripts that source this file. The script defines
# usage COMMAND... (one run where the command belongs, printing "CPU-SECONDS WALL-SECONDS PEAK-KIB", as
# bench/process_usage does) and sets runs; measure NAME COMMAND... keeps the medians of runs runs under
# NAME and prints them; ratio OURS THEIRS prints ours over theirs.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A cpu wall peak
measure() {
    local name=$1
    shift
    local samples=()
    for ((r = 0; r < runs; r++)); do
        samples+=("$(usage "$@")")
    done
    cpu[$name]=$(printf '%s\n' "${samples[@]}" | awk '{ print $1 * 1000 }' | median)
    wall[$name]=$(printf '%s\n' "${samples[@]}" | awk '{ print $2 * 1000 }' | median)
    peak[$name]=$(printf '%s\n' "${samples[@]}" | awk '{ print $3 / 1024 }' | median)
    printf '%-34s wall %8.2f ms   CPU %7.2f ms   peak %6.1f MiB\n' "$name" "${wall[$name]}" "${cpu[$name]}" \
        "${peak[$name]}"
}
ratio() {  # ratio OURS THEIRS
    awk -v a="${cpu[$1]}" -v b="${cpu[$2]}" -v c="${peak[$1]}" -v d="${peak[$2]}" -v e="${wall[$1]}" \
        -v f="${wall[$2]}" 'BEGIN { printf "    %s / %s: CPU %.3f, peak memory %.3f, wall %.3f\n", "'"$1"'", "'"$2"'", a / b, c / d, e / f }'
}
