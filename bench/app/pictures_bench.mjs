// Pictures in the real program, each against a floor measured in the same
// run, printed as ratios:
//
//   read        a 5 MB and a 20 MB picture file read to a data URL by the
//               page's own reader (the control slot input's readPath: the
//               shell's file address, fetched and encoded by the engine)
//               against a native Base64 pass over the same file (Node: read
//               the file, Buffer -> Base64) and, for comparison, the way the
//               pages read files before (fs.readBinaryFile's Base64 in a JSON
//               reply, decoded to bytes and encoded again in the page). While
//               each read runs, the page's longest stall (gaps between
//               zero-delay timers) and the longest round trip of a shell
//               service (os.type: the GUI thread's delay) are recorded.
//   too large   a 20 MB file chosen in the source-image input's dialog, until
//               "图片大小不得超过5M" shows
//   memory      anonymous PSS of the program and of its web process before
//               and 5 s after three reads of the 20 MB file (measured first,
//               before the reads compared below)
//   mask        the all-black check of a 4096 × 4096 mask by the redraw area
//               (its exporter's inspectMask) against a floor made in the
//               same page: the mask decoded, drawn, its pixels taken and
//               handed to a worker that walks them (the buffer transferred),
//               and the same with the buffer copied; with the page's longest
//               stall during each
//
// It asserts nothing. Run it on its own through its script (it builds what
// it needs and runs under Xvfb in private network and process namespaces,
// since the program binds fixed ports):
//
//   ./bench/app/pictures.sh            # --rounds N (default 3), --json FILE
//
// Environment: VELLARA_BINARY (the program).
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { randomBytes } from 'node:crypto'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { performance } from 'node:perf_hooks'
import { Buffer } from 'node:buffer'
import process from 'node:process'
import { parseArgs } from 'node:util'

import { encodePng } from '../../standins/service/lib/render/png.mjs'
import { dialogAnswers } from '../../tests/e2e/lib/dialog_answers.mjs'
import { startDrawSession } from '../../tests/e2e/lib/draw_session.mjs'
import { treeMemory } from '../../tests/e2e/lib/process_tree.mjs'
import { sleep, waitFor } from '../../tests/e2e/lib/wait.mjs'
import { median } from './launch.mjs'

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    json: { type: 'string' },
  },
})
const rounds = Number(options.rounds)
process.env.VELLARA_BINARY = resolve(process.env.VELLARA_BINARY ?? 'build/vellara')

const MiB = 1024 * 1024
const ms = (value) => `${value.toFixed(value < 10 ? 1 : 0)} ms`
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`
const ratio = (a, b) => `${(a / b).toFixed(2)}×`

// ---- in the page -----------------------------------------------------------

// Runs `body` (the text of an async function of `args`) in the page while
// recording the page's longest stall and the longest shell round trip;
// resolves with { ms, value, stallMs, shellMs }.
const MEASURED = `
  const [bodyText, args, done] = arguments;
  const body = new Function('args', 'return (async () => {' + bodyText + '})()');
  let stop = false, stall = 0, shell = 0, last = performance.now();
  const tick = () => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; if (!stop) setTimeout(tick, 0); };
  setTimeout(tick, 0);
  const ping = async () => {
    while (!stop) {
      const start = performance.now();
      await window.__VELLARA__.service('os.type', {});
      shell = Math.max(shell, performance.now() - start);
    }
  };
  const pinging = ping();
  const start = performance.now();
  body(args).then(async (value) => {
    const took = performance.now() - start;
    stop = true;
    await pinging;
    done({ ms: took, value, stallMs: stall, shellMs: shell });
  }, (error) => { stop = true; done({ error: String(error) }); });
`

async function inPage(driver, bodyText, args) {
  const result = await driver.executeAsyncScript(MEASURED, bodyText, args)
  if (result.error) throw new Error(result.error)
  return result
}

// The page's reader of the control slot input (readPathAsDataUrl).
const READ_NOW = `
  const input = document.querySelector('.control-layer .image-upload').__vue__.input;
  const url = await input.readPath(args.path);
  return url ? url.length : -1;
`

// The way the pages read a file before: Base64 in a JSON reply, decoded to
// bytes, encoded again.
const READ_BEFORE = `
  const text = await window.__VELLARA__.service('fs.readBinaryFile', { path: args.path });
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  const url = 'data:image/png;base64,' + btoa(out);
  return url.length;
`

// The redraw area's check of a mask.
const MASK_NOW = `
  const exporter = document.querySelector('.mask-area').__vue__.exporter;
  return JSON.stringify(await exporter.inspectMask(args.url));
`

// The floor: decode, draw, take the pixels, and have a worker walk them,
// the buffer transferred (or copied).
const MASK_FLOOR = `
  const image = new Image();
  image.src = args.url;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const source = 'self.onmessage = (e) => { const b = e.data; let black = true;' +
    ' for (let i = 0; i + 3 < b.length; i += 4) { if (b[i] > 0 || b[i + 1] > 0 || b[i + 2] > 0) { black = false; break; } }' +
    ' self.postMessage(black); };';
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  const answer = await new Promise((done) => {
    worker.onmessage = (event) => done(event.data);
    worker.postMessage(pixels, args.transfer ? [pixels.buffer] : []);
  });
  worker.terminate();
  return String(answer);
`

// ---- the program -----------------------------------------------------------

function pictureFile(folder, name, bytes) {
  const path = join(folder, name)
  writeFileSync(path, randomBytes(bytes))
  return path
}

function nativeBase64(path) {
  const start = performance.now()
  const text = readFileSync(path).toString('base64')
  return { ms: performance.now() - start, length: text.length }
}

function memoryOf(pid) {
  const tree = treeMemory(pid)
  const program = tree.processes.find((entry) => entry.pid === pid)
  const web = tree.processes.filter((entry) => /WebKitWebProces|WebProcess/i.test(entry.name))
  return {
    programAnonKiB: program ? program.pssAnonKiB : 0,
    webAnonKiB: web.reduce((total, entry) => total + entry.pssAnonKiB, 0),
  }
}

// A 4096 × 4096 mask, black but for its last pixel: the walk reads it whole.
function maskDataUrl() {
  const side = 4096
  const data = new Uint8Array(side * side * 4)
  for (let i = 3; i < data.length; i += 4) data[i] = 255
  data.set([255, 255, 255, 255], data.length - 4)
  return `data:image/png;base64,${Buffer.from(encodePng({ width: side, height: side, data })).toString('base64')}`
}

async function main() {
  const folder = mkdtempSync(join(tmpdir(), 'vellara-bench-pictures-'))
  const answers = dialogAnswers(join(folder, 'dialogs'))
  const files = {
    '5 MB': pictureFile(folder, 'five.png', 5 * MiB),
    '20 MB': pictureFile(folder, 'twenty.png', 20 * MiB),
  }
  const figures = { rounds, read: {}, tooLarge: null, memory: null, mask: null }
  const session = await startDrawSession({ appEnv: answers.env })
  const driver = session.driver
  try {
    await driver.manage().setTimeouts({ script: 300_000 })
    await session.chooseMode('picture')
    await session.element('.control-layer .image-upload')

    // memory, first: the reads as the pages did them before leave the
    // program's heap larger, which would hide what the reads of now leave
    const pid = session.app.appPid()
    await sleep(3000)
    const idle = memoryOf(pid)
    for (let i = 0; i < 3; i += 1) await inPage(driver, READ_NOW, { path: files['20 MB'] })
    await sleep(5000)
    const after = memoryOf(pid)
    figures.memory = { idle, after }

    // read
    for (const [label, path] of Object.entries(files)) {
      const samples = { now: [], before: [], native: [], stall: [], shell: [], beforeStall: [], beforeShell: [] }
      for (let round = 0; round < rounds; round += 1) {
        const now = await inPage(driver, READ_NOW, { path })
        const before = await inPage(driver, READ_BEFORE, { path })
        const native = nativeBase64(path)
        if (now.value !== before.value) throw new Error(`the two reads disagree: ${now.value} ≠ ${before.value}`)
        samples.now.push(now.ms)
        samples.stall.push(now.stallMs)
        samples.shell.push(now.shellMs)
        samples.before.push(before.ms)
        samples.beforeStall.push(before.stallMs)
        samples.beforeShell.push(before.shellMs)
        samples.native.push(native.ms)
        process.stderr.write(`read ${label} ${round + 1}/${rounds}\r`)
      }
      figures.read[label] = Object.fromEntries(Object.entries(samples).map(([key, list]) => [key, median(list)]))
      figures.read[label].worstStall = Math.max(...samples.stall)
      figures.read[label].worstShell = Math.max(...samples.shell)
    }

    // too large: from the dialog until the toast
    answers.chooseFile(files['20 MB'])
    const pressed = performance.now()
    await driver.executeScript("document.querySelector('.original-image .image-upload__area').click();")
    await waitFor(
      () =>
        driver.executeScript(
          "return Array.from(document.querySelectorAll('.el-message--error')).some((n) => n.textContent.includes('图片大小不得超过5M'));",
        ),
      { intervalMs: 5, timeoutMs: 30_000, message: 'the size refusal' },
    )
    figures.tooLarge = { ms: performance.now() - pressed }

    // mask
    await session.chooseMode('redraw')
    await session.element('.mask-area')
    const url = maskDataUrl()
    const samples = { now: [], floor: [], copied: [], stall: [], floorStall: [], copiedStall: [] }
    for (let round = 0; round < rounds; round += 1) {
      const now = await inPage(driver, MASK_NOW, { url })
      const floor = await inPage(driver, MASK_FLOOR, { url, transfer: true })
      const copied = await inPage(driver, MASK_FLOOR, { url, transfer: false })
      if (now.value !== JSON.stringify({ readable: true, allBlack: false }) || floor.value !== 'false') {
        throw new Error(`unexpected mask answers: ${now.value} ${floor.value}`)
      }
      samples.now.push(now.ms)
      samples.stall.push(now.stallMs)
      samples.floor.push(floor.ms)
      samples.floorStall.push(floor.stallMs)
      samples.copied.push(copied.ms)
      samples.copiedStall.push(copied.stallMs)
      process.stderr.write(`mask ${round + 1}/${rounds}\r`)
    }
    figures.mask = Object.fromEntries(Object.entries(samples).map(([key, list]) => [key, median(list)]))
  } finally {
    await session.stop()
    rmSync(folder, { recursive: true, force: true })
  }
  print(figures)
  if (options.json) writeFileSync(options.json, JSON.stringify(figures, null, 2))
}

function print(figures) {
  const rows = [['figure', 'program', 'floor', 'ratio']]
  for (const [label, read] of Object.entries(figures.read)) {
    rows.push([
      `read ${label} to a data URL (median of ${figures.rounds})`,
      ms(read.now),
      `native Base64 ${ms(read.native)}`,
      ratio(read.now, read.native),
    ])
    rows.push([
      `  the same, read as before (JSON Base64, decoded, encoded)`,
      ms(read.before),
      `native Base64 ${ms(read.native)}`,
      ratio(read.before, read.native),
    ])
    rows.push([
      `  page's longest stall during the read (worst)`,
      ms(read.worstStall),
      `before: ${ms(read.beforeStall)}`,
      '',
    ])
    rows.push([
      `  longest shell round trip during the read (worst)`,
      ms(read.worstShell),
      `before: ${ms(read.beforeShell)}`,
      '',
    ])
  }
  rows.push(['20 MB file from the dialog → "图片大小不得超过5M"', ms(figures.tooLarge.ms), '', ''])
  const { idle, after } = figures.memory
  rows.push([
    'anonymous PSS of the program: idle → 5 s after 3 reads of 20 MB',
    `${mib(idle.programAnonKiB)} → ${mib(after.programAnonKiB)}`,
    '',
    `+${mib(after.programAnonKiB - idle.programAnonKiB)}`,
  ])
  rows.push([
    'anonymous PSS of the web process: idle → 5 s after',
    `${mib(idle.webAnonKiB)} → ${mib(after.webAnonKiB)}`,
    '',
    `+${mib(after.webAnonKiB - idle.webAnonKiB)}`,
  ])
  const mask = figures.mask
  rows.push([
    `mask check 4096 × 4096 (median of ${figures.rounds})`,
    ms(mask.now),
    `decode + pixels + transfer ${ms(mask.floor)}`,
    ratio(mask.now, mask.floor),
  ])
  rows.push([
    '  the floor with the pixels copied, not transferred',
    ms(mask.copied),
    `transfer ${ms(mask.floor)}`,
    ratio(mask.copied, mask.floor),
  ])
  rows.push([
    "  page's longest stall during the check",
    ms(mask.stall),
    `floor ${ms(mask.floorStall)}, copied ${ms(mask.copiedStall)}`,
    '',
  ])
  const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => String(row[column]).length)))
  for (const row of rows)
    console.log(
      row
        .map((cell, column) => String(cell).padEnd(widths[column]))
        .join('  ')
        .trimEnd(),
    )
}

main().catch((error) => {
  console.error(error)
  process.exitCode = 1
})
