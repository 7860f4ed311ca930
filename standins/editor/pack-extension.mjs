#!/usr/bin/env node
// Packs the editor extension (extension/ of the repository) for the download
// server: <folder>/cep-plugin.zxp, a ZIP of the extension's files with
// CSXS/manifest.xml at its root, and <folder>/zxp_updater.json,
// {"psVersion": "<the manifest's ExtensionBundleVersion>"}.
//
//   node standins/editor/pack-extension.mjs <folder> [<extension folder>]
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { crc32, deflateRawSync } from 'node:zlib'

const defaultExtension = resolve(dirname(fileURLToPath(import.meta.url)), '../../extension')

// The root element's ExtensionBundleVersion attribute.
export function bundleVersion(manifestText) {
  const root = /<ExtensionManifest\b[^>]*>/.exec(manifestText)
  const version = root && /\sExtensionBundleVersion\s*=\s*"([^"]*)"/.exec(root[0])
  if (!version) throw new Error('the manifest has no ExtensionBundleVersion on its root element')
  return version[1]
}

function filesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true })
    .sort((a, b) => (a.name < b.name ? -1 : 1))
    .flatMap((entry) => {
      const path = join(folder, entry.name)
      if (entry.isDirectory()) return filesUnder(path)
      return entry.isFile() ? [path] : []
    })
}

// A ZIP archive (deflated entries, one fixed time stamp so the same sources
// give the same package).
export function zip(entries) {
  const dosTime = 0 // 00:00:00
  const dosDate = ((2024 - 1980) << 9) | (1 << 5) | 1 // 2024-01-01
  const locals = []
  const centrals = []
  let offset = 0
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8')
    const packed = deflateRawSync(data, { level: 9 })
    const crc = crc32(data)
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4) // version needed
    local.writeUInt16LE(0x0800, 6) // names are UTF-8
    local.writeUInt16LE(8, 8) // deflate
    local.writeUInt16LE(dosTime, 10)
    local.writeUInt16LE(dosDate, 12)
    local.writeUInt32LE(crc, 14)
    local.writeUInt32LE(packed.length, 18)
    local.writeUInt32LE(data.length, 22)
    local.writeUInt16LE(nameBytes.length, 26)
    local.writeUInt16LE(0, 28)
    locals.push(local, nameBytes, packed)
    const central = Buffer.alloc(46)
    central.writeUInt32LE(0x02014b50, 0)
    central.writeUInt16LE(0x031e, 4) // made by: Unix, 3.0
    central.writeUInt16LE(20, 6)
    central.writeUInt16LE(0x0800, 8)
    central.writeUInt16LE(8, 10)
    central.writeUInt16LE(dosTime, 12)
    central.writeUInt16LE(dosDate, 14)
    central.writeUInt32LE(crc, 16)
    central.writeUInt32LE(packed.length, 20)
    central.writeUInt32LE(data.length, 24)
    central.writeUInt16LE(nameBytes.length, 28)
    central.writeUInt32LE((0o100644 << 16) >>> 0, 38) // regular file, rw-r--r--
    central.writeUInt32LE(offset, 42)
    centrals.push(central, nameBytes)
    offset += local.length + nameBytes.length + packed.length
  }
  const directory = Buffer.concat(centrals)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(directory.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, directory, end])
}

export function packExtension(outFolder, extensionFolder = defaultExtension) {
  const version = bundleVersion(readFileSync(join(extensionFolder, 'CSXS', 'manifest.xml'), 'utf8'))
  const entries = filesUnder(extensionFolder).map((path) => ({
    name: relative(extensionFolder, path).split(sep).join('/'),
    data: readFileSync(path),
  }))
  mkdirSync(outFolder, { recursive: true })
  const packagePath = join(outFolder, 'cep-plugin.zxp')
  const versionPath = join(outFolder, 'zxp_updater.json')
  writeFileSync(packagePath, zip(entries))
  writeFileSync(versionPath, `${JSON.stringify({ psVersion: version })}\n`)
  return { packagePath, versionPath, version }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [outFolder, extensionFolder] = process.argv.slice(2)
  if (!outFolder) {
    process.stderr.write('usage: node pack-extension.mjs <folder> [<extension folder>]\n')
    process.exit(2)
  }
  try {
    const { packagePath, versionPath, version } = packExtension(
      resolve(outFolder),
      extensionFolder && resolve(extensionFolder),
    )
    process.stdout.write(`${packagePath}\n${versionPath} (psVersion ${version})\n`)
  } catch (error) {
    process.stderr.write(`pack-extension: ${error.message}\n`)
    process.exit(1)
  }
}
