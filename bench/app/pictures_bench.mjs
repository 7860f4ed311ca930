// Pictures in the real program, each against a floor measured in the same
// run; run by app_bench.mjs (bench/run.sh, or bench/app/pictures.sh for
// these figures alone). Every figure is the median of interleaved rounds (the
// order of program and floor swapped every other round, so a slow moment of
// the machine falls on both alike):
//
//   read        a 5 MB picture file (PNG of noise, so nothing compresses it
//               away) read to a data URL by the page's own reader (the
//               control slot input's readPath: the shell's file address,
//               fetched and encoded in the page), against a native Base64
//               pass over the same file (Node: read the file, Buffer ->
//               Base64) plus the picture's decode in the page (the decode
//               every read picture gets next, for its size). While the read
//               runs, the page's longest stall (gaps between zero-delay
//               timers) and the longest round trip of a shell service
//               (os.type) are recorded, and the same over an idle page for
//               as long (what the machine's load alone causes). The round
//               trip is how long a reply to the page waits: the engine
//               delivers it after the file's bytes already on their way, so
//               it lasts about as long as the fetch even though the GUI
//               thread is free meanwhile (a 2 ms timer on it runs late by a
//               few milliseconds at most).
//   too large   a 20 MB file chosen in the source-image input's dialog: from
//               the click, in the page, until "图片大小不得超过5M" shows.
//   memory      anonymous PSS of the program and of its web process at rest
//               (CPU quiet, memory no longer falling) before and after three
//               reads of the 20 MB file.
//   mask        the all-black check of an all-black 4096 × 4096 mask by the
//               redraw area (its exporter's inspectMask): the page's longest
//               stall during the check, against the stall of the decode the
//               check keeps on the page (the mask decoded whole in an image,
//               alone) plus 100 ms; and the check's time against a floor made
//               in the same page (decoded, drawn, its pixels taken and handed
//               to a worker that walks them, the buffer transferred).
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { randomBytes } from 'node:crypto'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { Buffer } from 'node:buffer'
import process from 'node:process'

import { encodePng } from '../../standins/service/lib/render/png.mjs'
import { dialogAnswers } from '../../tests/e2e/lib/dialog_answers.mjs'
import { startDrawSession } from '../../tests/e2e/lib/draw_session.mjs'
import { treeMemory } from '../../tests/e2e/lib/process_tree.mjs'
import { sleep } from '../../tests/e2e/lib/wait.mjs'
import { median } from './launch.mjs'
import { settled } from './settled.mjs'

const MiB = 1024 * 1024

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

// The page's reader of the control slot input (readPathAsDataUrl). The data
// URL is kept for the decode that follows.
const READ = `
  const input = document.querySelector('.control-layer .image-upload').__vue__.input;
  const url = await input.readPath(args.path);
  window.__benchDataUrl = url;
  return url ? url.length : -1;
`

// The decode part of the read floor: the picture just read, decoded whole
// in an image, as the inputs do for its size.
const DECODE = `
  const image = new Image();
  image.src = window.__benchDataUrl;
  await image.decode();
  window.__benchDataUrl = null;
  return image.naturalWidth;
`

// The redraw area's check of a mask.
const MASK = `
  const exporter = document.querySelector('.mask-area').__vue__.exporter;
  return JSON.stringify(await exporter.inspectMask(args.url));
`

// What the check keeps on the page: the mask decoded whole in an image.
const MASK_DECODE = `
  const image = new Image();
  image.src = args.url;
  await image.decode();
  return image.naturalWidth;
`

// The floor of the check's time: decode, draw, take the pixels, and have a
// worker walk them, the buffer transferred.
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
    worker.postMessage(pixels, [pixels.buffer]);
  });
  worker.terminate();
  return String(answer);
`

// From the click on the source-image input (its dialog answers with a file
// too large) until the refusal shows, on the page's clock.
const TOO_LARGE = `
  const done = arguments[0];
  const shown = () => Array.from(document.querySelectorAll('.el-message--error'))
    .some((node) => node.textContent.includes('图片大小不得超过5M'));
  let clicked = 0;
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    done({ ms: performance.now() - clicked });
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  clicked = performance.now();
  document.querySelector('.original-image .image-upload__area').click();
`

// ---- the program -----------------------------------------------------------

// A PNG of noise of about `bytes` bytes (its colours are noise; its alpha,
// all opaque, compresses away).
function noisePicture(folder, name, bytes) {
  const side = Math.floor(Math.sqrt(bytes / 3))
  const data = new Uint8Array(randomBytes(side * side * 4))
  for (let i = 3; i < data.length; i += 4) data[i] = 255
  const path = join(folder, name)
  writeFileSync(path, encodePng({ width: side, height: side, data }))
  return path
}

function nativeBase64(path) {
  const start = performance.now()
  const text = readFileSync(path).toString('base64')
  return { ms: performance.now() - start, length: text.length }
}

function anonymousMemory(pid) {
  const tree = treeMemory(pid)
  const program = tree.processes.find((entry) => entry.pid === pid)
  const web = tree.processes.filter((entry) => /^WebKitWebProces/.test(entry.name))
  return {
    programAnonKiB: program ? program.pssAnonKiB : 0,
    webAnonKiB: web.reduce((total, entry) => total + entry.pssAnonKiB, 0),
  }
}

// Anonymous PSS of the program and of its web processes, once its tree has
// come to rest and its memory has stopped falling: the page's engine
// collects its garbage (the texts of large reads) a few seconds after the
// CPU has gone quiet, so memory read at the first quiet moment would count
// garbage about to go. Read once neither figure has fallen by more than
// 1 MiB for 15 s (at most 90 s): the engine's collection timer and its
// allocator's return of freed pages each wait seconds of their own.
async function memoryAtRest(pid) {
  await settled(pid, { webProcesses: Infinity, timeoutMs: 20_000 })
  const started = performance.now()
  let lowest = anonymousMemory(pid)
  let steadySince = performance.now()
  while (performance.now() - steadySince < 15_000 && performance.now() - started < 90_000) {
    await sleep(500)
    const now = anonymousMemory(pid)
    if (now.programAnonKiB < lowest.programAnonKiB - 1024 || now.webAnonKiB < lowest.webAnonKiB - 1024) {
      steadySince = performance.now()
    }
    lowest = {
      programAnonKiB: Math.min(lowest.programAnonKiB, now.programAnonKiB),
      webAnonKiB: Math.min(lowest.webAnonKiB, now.webAnonKiB),
    }
  }
  return anonymousMemory(pid)
}

// An all-black 4096 × 4096 mask: the walk reads it whole.
function maskDataUrl() {
  const side = 4096
  const data = new Uint8Array(side * side * 4)
  for (let i = 3; i < data.length; i += 4) data[i] = 255
  return `data:image/png;base64,${Buffer.from(encodePng({ width: side, height: side, data })).toString('base64')}`
}

// Runs `steps` (named async functions) `rounds` times, the order reversed
// every other round; resolves with each step's results.
async function interleaved(rounds, steps, label) {
  const results = Object.fromEntries(Object.keys(steps).map((name) => [name, []]))
  for (let round = 0; round < rounds; round += 1) {
    const names = Object.keys(steps)
    if (round % 2) names.reverse()
    for (const name of names) results[name].push(await steps[name]())
    process.stderr.write(`${label} ${round + 1}/${rounds}\r`)
  }
  return results
}

export async function pictureFigures({ rounds = 5 } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'vellara-bench-pictures-'))
  const answers = dialogAnswers(join(folder, 'dialogs'))
  const five = noisePicture(folder, 'five.png', 5 * 1000 * 1000)
  const twenty = noisePicture(folder, 'twenty.png', 20 * MiB)
  const figures = { rounds }
  const session = await startDrawSession({ appEnv: answers.env })
  const driver = session.driver
  try {
    await driver.manage().setTimeouts({ script: 300_000 })
    await session.chooseMode('picture')
    await session.element('.control-layer .image-upload')

    // memory, first, so that nothing measured before is in it
    const pid = session.app.appPid()
    const idle = await memoryAtRest(pid)
    for (let i = 0; i < 3; i += 1) await inPage(driver, READ, { path: twenty })
    await inPage(driver, 'window.__benchDataUrl = null; return 0;', {})
    const after = await memoryAtRest(pid)
    figures.memory = { idle, after }

    // read: one warm-up, then the rounds
    await inPage(driver, READ, { path: five })
    const read = await interleaved(
      rounds,
      {
        program: async () => {
          const now = await inPage(driver, READ, { path: five })
          const decode = await inPage(driver, DECODE, {})
          return { ms: now.ms, stallMs: now.stallMs, shellMs: now.shellMs, decodeMs: decode.ms, length: now.value }
        },
        native: async () => nativeBase64(five),
        // The same watch over an idle page for as long as a read takes: the
        // stalls and shell round trips the machine itself causes.
        idle: () => inPage(driver, 'await new Promise((done) => setTimeout(done, args.ms)); return 0;', { ms: 300 }),
      },
      'picture read',
    )
    const expected = 'data:image/png;base64,'.length + read.native[0].length
    if (read.program.some((sample) => sample.length !== expected)) {
      throw new Error(`the read gave ${read.program.map((s) => s.length)} characters, not ${expected}`)
    }
    const readMs = read.program.map((sample) => sample.ms)
    const decodeMs = read.program.map((sample) => sample.decodeMs)
    const nativeMs = read.native.map((sample) => sample.ms)
    figures.read = {
      bytes: readFileSync(five).length,
      programMs: median(readMs),
      nativeMs: median(nativeMs),
      decodeMs: median(decodeMs),
      floorMs: median(nativeMs.map((ms, i) => ms + decodeMs[i])),
      worstStallMs: Math.max(...read.program.map((sample) => sample.stallMs)),
      worstShellMs: Math.max(...read.program.map((sample) => sample.shellMs)),
      idleStallMs: Math.max(...read.idle.map((sample) => sample.stallMs)),
      idleShellMs: Math.max(...read.idle.map((sample) => sample.shellMs)),
      samples: read,
    }

    // too large
    const refusals = []
    for (let round = 0; round < rounds; round += 1) {
      answers.chooseFile(twenty)
      refusals.push((await driver.executeAsyncScript(TOO_LARGE)).ms)
      // The next refusal must be a new toast, not this one.
      await driver.executeScript("document.querySelectorAll('.el-message').forEach((node) => node.remove());")
      process.stderr.write(`too large ${round + 1}/${rounds}\r`)
    }
    figures.tooLarge = { ms: median(refusals), worstMs: Math.max(...refusals), samples: refusals }

    // mask
    await session.chooseMode('redraw')
    await session.element('.mask-area')
    const url = maskDataUrl()
    await inPage(driver, MASK, { url })
    const mask = await interleaved(
      rounds,
      {
        program: () => inPage(driver, MASK, { url }),
        decode: () => inPage(driver, MASK_DECODE, { url }),
        floor: () => inPage(driver, MASK_FLOOR, { url }),
      },
      'mask check',
    )
    if (mask.program.some((sample) => sample.value !== JSON.stringify({ readable: true, allBlack: true }))) {
      throw new Error(`unexpected mask answers: ${mask.program.map((sample) => sample.value)}`)
    }
    const pick = (list, field) => median(list.map((sample) => sample[field]))
    figures.mask = {
      heldMs: pick(mask.program, 'stallMs'),
      worstHeldMs: Math.max(...mask.program.map((sample) => sample.stallMs)),
      decodeHeldMs: pick(mask.decode, 'stallMs'),
      decodeMs: pick(mask.decode, 'ms'),
      programMs: pick(mask.program, 'ms'),
      floorMs: pick(mask.floor, 'ms'),
      floorHeldMs: pick(mask.floor, 'stallMs'),
    }
  } finally {
    await session.stop()
    rmSync(folder, { recursive: true, force: true })
  }
  return figures
}

// Rows of the benchmarks' table: figure, program, floor, ratio, goal.
export function pictureRows(figures, { ms, mib, ratio }) {
  const { rounds, read, tooLarge, memory, mask } = figures
  const megabytes = (read.bytes / 1e6).toFixed(1)
  const growth = (before, after) => `${after - before >= 0 ? '+' : '−'}${mib(Math.abs(after - before))}`
  return [
    [
      `picture read: ${megabytes} MB picture → data URL in the page (median of ${rounds})`,
      ms(read.programMs),
      `native Base64 + decode ${ms(read.floorMs)}`,
      ratio(read.programMs, read.floorMs),
      '≤ 2×',
    ],
    [
      'picture read: the same against native Base64 alone',
      ms(read.programMs),
      `native Base64 ${ms(read.nativeMs)}`,
      ratio(read.programMs, read.nativeMs),
      '',
    ],
    [
      `picture read: page's longest stall, longest wait of a shell reply (worst of ${rounds})`,
      `${ms(read.worstStallMs)}, ${ms(read.worstShellMs)}`,
      `idle page ${ms(read.idleStallMs)}, ${ms(read.idleShellMs)}`,
      '',
      '≤ 50 ms',
    ],
    [
      `picture read: 20 MB file from the dialog → "图片大小不得超过5M" (median of ${rounds})`,
      ms(tooLarge.ms),
      '',
      '',
      '< 50 ms',
    ],
    [
      'picture read: anonymous PSS of the program at rest, before → after 3 reads of 20 MB',
      `${mib(memory.idle.programAnonKiB)} → ${mib(memory.after.programAnonKiB)}`,
      '',
      growth(memory.idle.programAnonKiB, memory.after.programAnonKiB),
      '≤ +16 MiB',
    ],
    [
      'picture read: anonymous PSS of the web process, before → after',
      `${mib(memory.idle.webAnonKiB)} → ${mib(memory.after.webAnonKiB)}`,
      '',
      growth(memory.idle.webAnonKiB, memory.after.webAnonKiB),
      '≤ +16 MiB',
    ],
    [
      `mask check, 4096 × 4096 all black: page held (median of ${rounds})`,
      ms(mask.heldMs),
      `decode held ${ms(mask.decodeHeldMs)} + 100 ms`,
      ratio(mask.heldMs, mask.decodeHeldMs + 100),
      '≤ 1×',
    ],
    [
      'mask check: time to the answer',
      ms(mask.programMs),
      `decode + pixels + transfer ${ms(mask.floorMs)}`,
      ratio(mask.programMs, mask.floorMs),
      '',
    ],
  ]
}
