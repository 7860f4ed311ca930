#!/bin/sh
# Builds a signed update package for the stand-in download server.
#
#   tools/make_update_package.sh SECRET_KEY PS_FOLDER VERSION BASE_URL [MARKER_FILE]
#
# SECRET_KEY   the minisign secret key, e.g. <build>/updater-dev-key/minisign.key
#              (made by cmake/updater_key.cmake; its public half is compiled in)
# PS_FOLDER    the download server's "ps" folder (created when missing)
# VERSION      the offered version, e.g. 1.2.1
# BASE_URL     the download server's base address, e.g. http://127.0.0.1:8790
# MARKER_FILE  where the package's installer records that it ran
#              (default: ${TMPDIR:-/tmp}/vellara-update-installer-ran)
#
# Writes into PS_FOLDER:
#   vellara-VERSION-linux-x86_64.zip          one executable installer, "vellara-setup",
#                                             a shell script that writes its arguments
#                                             ("/P" "/R") to MARKER_FILE
#   vellara-VERSION-linux-x86_64.zip.minisig  its minisign signature (prehashed form)
#   vellara-VERSION-linux-x86_64.zip.sig      the signature file as one line of Base64
#   auto_updater.json                         the release description served at
#                                             /ps/auto_updater.json
# Optional environment: NOTES (release notes), PUB_DATE (RFC 3339).
set -eu

if [ "$#" -lt 4 ] || [ "$#" -gt 5 ]; then
    sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
secret_key=$1
ps_folder=$2
version=$3
base_url=${4%/}
marker=${5:-${TMPDIR:-/tmp}/vellara-update-installer-ran}
notes=${NOTES:-"Vellara $version"}
pub_date=${PUB_DATE:-$(date -u +%Y-%m-%dT%H:%M:%SZ)}

case $version in
    *[!0-9A-Za-z.+-]*) echo "the version holds characters a semantic version has not: $version" >&2; exit 2 ;;
esac

json_text() {
    printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' | awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }'
}
shell_quoted() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

mkdir -p "$ps_folder"
name="vellara-$version-linux-x86_64.zip"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

cat > "$staging/vellara-setup" <<SCRIPT
#!/bin/sh
# Stand-in installer: records that it ran, and with which options.
marker=$(shell_quoted "$marker")
printf '%s\n' "\$@" > "\$marker.part" && mv "\$marker.part" "\$marker"
SCRIPT
chmod 755 "$staging/vellara-setup"
(cd "$staging" && cmake -E tar cf "$name" --format=zip vellara-setup)
mv "$staging/$name" "$ps_folder/$name"

minisign -S -s "$secret_key" -m "$ps_folder/$name" -x "$ps_folder/$name.minisig" \
    -t "timestamp:$(date +%s)	file:$name	hashed" > /dev/null
base64 -w0 "$ps_folder/$name.minisig" > "$ps_folder/$name.sig"

cat > "$ps_folder/auto_updater.json" <<JSON
{
  "version": "$version",
  "notes": "$(json_text "$notes")",
  "pub_date": "$(json_text "$pub_date")",
  "platforms": {
    "linux-x86_64": {
      "url": "$(json_text "$base_url/ps/$name")",
      "signature": "$(cat "$ps_folder/$name.sig")"
    }
  }
}
JSON
echo "$ps_folder/auto_updater.json"
