# Sourced by the scripts that run node or npm. Where setup.sh installed the
# project's own Node.js (the system's is older than the interface's build
# tools need), its node, npm and npx come first on PATH.
node_toolchain="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node/node_modules/.bin"
if [ -x "$node_toolchain/node" ]; then
  case ":$PATH:" in
    *":$node_toolchain:"*) ;;
    *) PATH="$node_toolchain:$PATH" ;;
  esac
  export PATH
fi
unset node_toolchain

# True when the node on PATH can run the interface's build tools (Vite 7 asks
# for ^20.19 or >=22.12).
node_is_recent() {
  command -v node >/dev/null && node -e '
    const [major, minor] = process.versions.node.split(".").map(Number)
    process.exit((major === 20 && minor >= 19) || (major === 22 && minor >= 12) || major >= 23 ? 0 : 1)'
}
