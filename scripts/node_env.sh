# Sourced by the scripts that run node or npm. Where setup.sh installed the
# project's own Node.js (the system's is older than the interface's build
# tools need), its node, npm and npx come first on PATH.
node_toolchain="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node/node_modules"
for node_bin in "$node_toolchain"/node-linux-*/bin; do
  if [ -x "$node_bin/node" ]; then
    # node's own folder first, then npm's and npx's links (they start node
    # through PATH).
    case ":$PATH:" in
      *":$node_bin:"*) ;;
      *) PATH="$node_bin:$node_toolchain/.bin:$PATH" ;;
    esac
    export PATH
  fi
done
unset node_bin
unset node_toolchain

# True when the node on PATH can run the interface's build tools (Vite 7 asks
# for ^20.19 or >=22.12).
node_is_recent() {
  command -v node >/dev/null && node -e '
    const [major, minor] = process.versions.node.split(".").map(Number)
    process.exit((major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major >= 23 ? 0 : 1)'
}
