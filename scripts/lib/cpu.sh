# Sourced by the measuring scripts: a process's CPU use beside a floor program's, read from /proc
# over the same interval.
#
#   qelvo_cpu_ticks PID     utime+stime of PID in clock ticks (fields 14 and 15 of /proc/PID/stat;
#                           our programs' names hold no spaces)
#   qelvo_cpu_run_ns PID    the scheduler's run time of every thread of PID, in nanoseconds
#   qelvo_cpu_compare PID FLOOR_PID SECONDS WIDTH LABEL FLOOR_LABEL
#                           reads both, sleeps SECONDS, reads both again and prints each one's
#                           share of one core by both measures and the ratios PID / FLOOR_PID
#                           (labels padded to WIDTH)

qelvo_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
qelvo_cpu_run_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%d\n", s }'; }

qelvo_cpu_compare() {
    local pid=$1 floor=$2 secs=$3 width=$4 label=$5 floor_label=$6
    local p_t0 p_r0 f_t0 f_r0 p_t1 p_r1 f_t1 f_r1
    p_t0=$(qelvo_cpu_ticks "$pid"); p_r0=$(qelvo_cpu_run_ns "$pid")
    f_t0=$(qelvo_cpu_ticks "$floor"); f_r0=$(qelvo_cpu_run_ns "$floor")
    sleep "$secs"
    p_t1=$(qelvo_cpu_ticks "$pid"); p_r1=$(qelvo_cpu_run_ns "$pid")
    f_t1=$(qelvo_cpu_ticks "$floor"); f_r1=$(qelvo_cpu_run_ns "$floor")
    awk -v hz="$(getconf CLK_TCK)" -v secs="$secs" -v w="$width" -v label="$label" \
        -v floor_label="$floor_label" -v st="$((p_t1 - p_t0))" -v sr="$((p_r1 - p_r0))" \
        -v ft="$((f_t1 - f_t0))" -v fr="$((f_r1 - f_r0))" 'BEGIN {
        name = "  %-" w "s"
        printf name " %10s %12s\n", "", "utime+stime", "schedstat"
        printf name " %9.3f%% %11.3f%%\n", label, 100 * st / hz / secs, 100 * sr / 1e9 / secs
        printf name " %9.3f%% %11.3f%%\n", floor_label, 100 * ft / hz / secs, 100 * fr / 1e9 / secs
        printf name " %10s %11.2fx\n", "ratio", (ft > 0 ? sprintf("%.2fx", st / ft) : "n/a"), (fr > 0 ? sr / fr : 0)
    }'
}
