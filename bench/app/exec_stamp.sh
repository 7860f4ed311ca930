#!/bin/bash
# Started by WebKitWebDriver in place of the program (through the end-to-end
# launcher): writes the wall-clock time of the exec, in seconds with
# microseconds, to $VELLARA_BENCH_EXEC_STAMP, then becomes the program
# ($VELLARA_BENCH_PROGRAM) with the driver's arguments. Bash's own clock
# variable, so no other process runs between the stamp and the exec. Bash
# writes its decimal point as the locale does (a comma in many): the stamp
# always has a dot.
set -u
stamp=$EPOCHREALTIME
printf '%s\n' "${stamp/[!0-9]/.}" > "$VELLARA_BENCH_EXEC_STAMP"
exec "$VELLARA_BENCH_PROGRAM" "$@"
