#!/bin/sh
# Stand-in for the image editor's executable. Its name holds "Photoshop" and
# ends in ".app" so the companion's editor-path rule accepts it; the
# companion starts it as it starts the editor: Photoshop.app -execute '$.evalFile("...")'.
here=$(dirname "$(readlink -f "$0")")
exec node "$here/lib/cli.mjs" "$@"
