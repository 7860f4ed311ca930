// Benchmarks of the real program against its floor, each pair measured in the
// same run and printed as a ratio. The floor is bare_window (bench/bare_window),
// a GTK window with one web view loading a one-line page; curl for downloads.
//
//   start-up    exec -> first paint of the main window, as the X server sees
//               it (bench/first_paint), program and bare window interleaved;
//               medians after one warm-up run of each. Then exec of a
//               signed-in program -> its drawing page usable (the window
//               shown, "立即生成" rendered and enabled; ./signed_in.mjs),
//               interleaved with the bare window's first paint
//   memory      PSS of the whole process tree (the program or the bare window
//               and their web processes) at rest: once the window has painted
//               (the first-paint probe holds the launch there), the splash's
//               web process has gone and the tree's CPU time has stopped
//               growing (./settled.mjs); interleaved launches. And of the
//               program, signed in, before and after 20 text-to-image runs
//   socket      a post on 127.0.0.1:9313 to the page's `new-data` handler,
//               p50/p99 over sequential posts
//   download    `save_change_image` of four 8 MB pictures from the stand-in
//               service against curl fetching the same files, timed by
//               curl's own clock (-w %{time_total}, so starting curl does not
//               count), and against curl plus an fsync of each file, since
//               the program flushes each picture before naming it; and the
//               program's peak RSS growth during it
//   pictures    a picture file read to a data URL, a file too large refused,
//               memory after large reads, and the all-black check of a large
//               mask (./pictures_bench.mjs)
//
// Run it through bench/run.sh (builds, then runs this under Xvfb in a private
// network namespace, since the program binds fixed ports). Environment:
// VELLARA_BINARY (the program), VELLARA_BENCH_BIN (folder of bare_window and
// first_paint_probe). Options: --runs N (start-up pairs, default 9),
// --rounds N (rounds of the memory and picture figures, default 5),
// --posts N (default 300), --only start-up,memory,session,pictures (session:
// the socket, download and 20-run figures), --json FILE (the figures as JSON).
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { closeSync, fsyncSync, mkdtempSync, openSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { performance } from 'node:perf_hooks'
import process from 'node:process'
import { parseArgs } from 'node:util'

import { Raster } from '../../standins/editor/lib/raster.mjs'
import { startService } from '../../standins/service/lib/service.mjs'
import { editorApp, postToLink, startDrawSession } from '../../tests/e2e/lib/draw_session.mjs'
import { watchedRun } from '../../tests/e2e/lib/draw_runs.mjs'
import { portTaken } from '../../tests/e2e/lib/app_session.mjs'
import { peakKiB, residentKiB, resetPeak, treeMemory } from '../../tests/e2e/lib/process_tree.mjs'
import { sleep, waitFor } from '../../tests/e2e/lib/wait.mjs'
import { firstPaint as firstPaintOf, launchEnv, launchFolders, median, percentile, run } from './launch.mjs'
import { pictureFigures, pictureRows } from './pictures_bench.mjs'
import { settled } from './settled.mjs'
import { storeSession, usableDrawingPage } from './signed_in.mjs'

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '9' },
    posts: { type: 'string', default: '300' },
    only: { type: 'string', default: 'start-up,memory,session,pictures' },
    rounds: { type: 'string', default: '5' },
    json: { type: 'string' },
  },
})
const parts = new Set(options.only.split(','))
const binary = resolve(process.env.VELLARA_BINARY ?? 'build/vellara')
const benchBin = resolve(process.env.VELLARA_BENCH_BIN ?? join(dirname(binary), 'bench'))
const probe = join(benchBin, 'first_paint_probe')
const bareWindow = join(benchBin, 'bare_window')
const MAIN_TITLE = 'Vellara'
const BARE_TITLE = 'bare-window'
const SERVICE_PORT = 8790
const LINK_PORT = 9313

// ---- figures ---------------------------------------------------------------

const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`
const mib = (kib) => (Math.abs(kib) < 1024 ? `${kib} KiB` : `${(kib / 1024).toFixed(1)} MiB`)
const ratio = (a, b) => `${(a / b).toFixed(2)}×`

// ---- launching without a driver ------------------------------------------

// The program waits at start while another instance holds its port.
const linkPortFree = () =>
  waitFor(async () => !(await portTaken(LINK_PORT)), { timeoutMs: 30_000, message: `port ${LINK_PORT} to be free` })

// A launch that fails (the machine is shared: a launch may time out or be
// killed) is tried again, up to three times in all; slow launches are not.
async function retried(what, launch) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await launch()
    } catch (error) {
      if (attempt === 3) throw error
      process.stderr.write(`\n${what}: launch failed, trying again: ${error.message}\n`)
    }
  }
}

const targets = {
  program: { title: MAIN_TITLE, command: binary, args: [] },
  bare: { title: BARE_TITLE, command: bareWindow, args: ['--title', BARE_TITLE] },
}

async function firstPaint(target, env) {
  return retried(`first paint of ${target.title}`, async () => {
    if (target === targets.program) await linkPortFree()
    return firstPaintOf(probe, target, env)
  })
}

// Starts the target under the first-paint probe, which holds it once its
// window has painted; waits until the tree is at rest (settled: the splash's
// web process gone, CPU quiet), reads the memory of its tree, then lets the
// probe end the group. A target that ended by itself gives no figure: the
// launch fails with the probe's last words.
async function idleMemory(target, env) {
  if (target === targets.program) await linkPortFree()
  const child = spawn(
    probe,
    ['--title', target.title, '--timeout-ms', '60000', '--hold', '--', target.command, ...target.args],
    {
      env,
      stdio: ['pipe', 'pipe', 'pipe'],
    },
  )
  let ended = null
  let out = ''
  let errors = ''
  child.stdout.on('data', (chunk) => (out += chunk))
  child.stderr.on('data', (chunk) => (errors = (errors + chunk).slice(-2000)))
  child.once('exit', (code, signal) => (ended = { code, signal }))
  const failure = () =>
    new Error(
      `${target.title} ended by itself (${ended.signal ?? ended.code}): ${errors.trim().split('\n').slice(-3).join(' | ')}`,
    )
  try {
    const pid = await waitFor(
      () => {
        const found = /pid=(\d+)/.exec(out)
        return found ? Number(found[1]) : null
      },
      { timeoutMs: 90_000, intervalMs: 20, message: `${target.title} to paint`, stopIf: () => ended !== null },
    ).catch((error) => {
      throw ended ? failure() : error
    })
    const rest = await settled(pid)
    const memory = treeMemory(pid)
    if (ended) throw failure()
    return { ...memory, settledMs: rest.ms, quiet: rest.quiet }
  } finally {
    child.stdin.end()
    await waitFor(() => ended, { timeoutMs: 15_000, message: 'the probe to end' }).catch(() => child.kill('SIGKILL'))
  }
}

async function startUpAndIdle(figures) {
  const service = await startService({ port: SERVICE_PORT })
  const folders = { program: launchFolders('program'), bare: launchFolders('bare') }
  const env = { program: launchEnv(folders.program), bare: launchEnv(folders.bare) }
  try {
    if (parts.has('start-up')) {
      const pairs = Number(options.runs)
      const times = { program: [], bare: [] }
      // One warm-up launch of each fills the caches a user's machine has.
      await firstPaint(targets.program, env.program)
      await firstPaint(targets.bare, env.bare)
      for (let i = 0; i < pairs; i++) {
        // Interleaved, and the order swapped every other pair, so a slow
        // moment of the machine falls on both alike.
        const order = i % 2 ? ['bare', 'program'] : ['program', 'bare']
        for (const name of order) times[name].push(await firstPaint(targets[name], env[name]))
        process.stderr.write(`start-up ${i + 1}/${pairs}\r`)
      }
      figures.startUp = {
        runs: pairs,
        programPaintedMs: median(times.program.map((t) => t.painted)),
        programMappedMs: median(times.program.map((t) => t.mapped)),
        barePaintedMs: median(times.bare.map((t) => t.painted)),
        bareMappedMs: median(times.bare.map((t) => t.mapped)),
        samples: times,
      }
      figures.signedIn = await signedInStart(service, env.bare, pairs)
    }
    if (parts.has('memory')) {
      const samples = { program: [], bare: [] }
      for (let i = 0; i < Number(options.rounds); i++) {
        const order = i % 2 ? ['bare', 'program'] : ['program', 'bare']
        for (const name of order) {
          samples[name].push(await retried(`memory of ${name}`, () => idleMemory(targets[name], env[name])))
        }
        process.stderr.write(`idle memory ${i + 1}/${options.rounds}\r`)
      }
      const pick = (list) => list.find((entry) => entry.pssKiB === median(list.map((e) => e.pssKiB))) ?? list[0]
      const figure = (name, field) => median(samples[name].map((m) => m[field]))
      figures.idle = {
        programPssKiB: figure('program', 'pssKiB'),
        barePssKiB: figure('bare', 'pssKiB'),
        programPssAnonKiB: figure('program', 'pssAnonKiB'),
        barePssAnonKiB: figure('bare', 'pssAnonKiB'),
        programProcesses: pick(samples.program).processes.map(({ name, pssKiB }) => ({ name, pssKiB })),
        bareProcesses: pick(samples.bare).processes.map(({ name, pssKiB }) => ({ name, pssKiB })),
        rounds: Number(options.rounds),
        programSettledMs: figure('program', 'settledMs'),
        bareSettledMs: figure('bare', 'settledMs'),
        // Launches whose tree did not come to rest within the wait (read anyway).
        restless: [...samples.program, ...samples.bare].filter((m) => !m.quiet).length,
      }
    }
  } finally {
    await service.close()
    for (const dirs of Object.values(folders)) rmSync(dirs.root, { recursive: true, force: true })
  }
}

// Exec of a program signed in through its stored session -> its drawing page
// usable, against the bare window's first paint, interleaved as above. The
// program keeps its own folders (and so its session) for every launch.
async function signedInStart(service, bareEnv, pairs) {
  const dirs = launchFolders('signed-in')
  try {
    await retried('storing the session', () => storeSession({ binary, dirs, service, editorPath: editorApp }))
    // The warm-up launch of the signed-in program.
    await retried('signed-in start', () => usableDrawingPage({ binary, dirs }))
    const times = { program: [], bare: [] }
    let late = 0
    for (let i = 0; i < pairs; i++) {
      const order = i % 2 ? ['bare', 'program'] : ['program', 'bare']
      for (const name of order) {
        if (name === 'bare') {
          times.bare.push((await firstPaint(targets.bare, bareEnv)).painted)
        } else {
          const usable = await retried('signed-in start', () => usableDrawingPage({ binary, dirs }))
          times.program.push(usable.ms)
          if (usable.late) late += 1
        }
      }
      process.stderr.write(`signed-in start-up ${i + 1}/${pairs}\r`)
    }
    return {
      runs: pairs,
      programUsableMs: median(times.program),
      barePaintedMs: median(times.bare),
      late,
      samples: times,
    }
  } finally {
    rmSync(dirs.root, { recursive: true, force: true })
  }
}

// ---- one signed-in session under the driver ---------------------------------

async function sessionFigures(figures) {
  // Short task timings: the runs measure the program, not the service's wait.
  const session = await startDrawSession({ service: { waitMs: 200, runMs: 600 } })
  const { driver } = session
  const pid = session.app.appPid()
  try {
    await sleep(5000)
    const before = treeMemory(pid)
    await driver.executeScript(
      "const t = document.querySelector('.draw-page textarea'); t.value = 'a bench of twenty runs'; t.dispatchEvent(new Event('input', { bubbles: true }));",
    )
    let failed = 0
    for (let i = 0; i < 20; i++) {
      const outcome = await watchedRun(session)
      if (!outcome.started || (await session.errorToasts()).length) failed += 1
      process.stderr.write(`runs ${i + 1}/20\r`)
    }
    await sleep(5000)
    const after = treeMemory(pid)
    const byName = (memory) => memory.processes.map(({ name, pssKiB }) => ({ name, pssKiB }))
    figures.runs = {
      count: 20,
      failed,
      beforePssKiB: before.pssKiB,
      afterPssKiB: after.pssKiB,
      beforePssAnonKiB: before.pssAnonKiB,
      afterPssAnonKiB: after.pssAnonKiB,
      beforeProcesses: byName(before),
      afterProcesses: byName(after),
    }

    figures.socket = await socketToPage(driver, Number(options.posts))
    figures.download = await downloads(session, pid)
  } finally {
    await session.stop()
  }
}

// Sequential posts, each sent when the previous one was answered and a few
// milliseconds have passed. The page stamps each arrival at its `new-data`
// handler with Date.now(); WebKit gives no finer clock to pages (its
// performance.now() steps by whole milliseconds too). The sender reads the
// same wall clock to the microsecond. An arrival stamped t happened in
// [t, t + 1) ms, so each latency is taken as the upper end: the figures are
// bounds, never flattered (the lower ends are kept in the JSON figures).
async function socketToPage(driver, posts) {
  await driver.executeScript(`
    window.__benchSeen = [];
    window.__VELLARA__.listen('new-data', (event) => {
      const message = event.payload;
      if (message && message.type_ === 'benchProbe') window.__benchSeen.push([message.data, Date.now()]);
    });`)
  const sent = []
  const warmUp = 10
  // A kind the program does not store still goes through the whole path to
  // the pages (every readable post is relayed), and no page acts on it.
  for (let i = 0; i < posts + warmUp; i++) {
    sent.push(performance.timeOrigin + performance.now())
    const reply = await postToLink({ type_: 'benchProbe', data: String(i) })
    if (!reply.startsWith('无效的数据类型')) throw new Error(`the socket answered ${reply}`)
    await sleep(3)
  }
  const seen = await waitFor(
    async () => {
      const found = await driver.executeScript('return window.__benchSeen;')
      return found.length >= posts + warmUp ? found : null
    },
    { timeoutMs: 10_000, message: 'every post at the page' },
  )
  const measured = seen.filter(([index]) => Number(index) >= warmUp)
  const upper = measured.map(([index, at]) => at + 1 - sent[Number(index)])
  const lower = measured.map(([index, at]) => at - sent[Number(index)])
  const slowest = measured
    .map(([index, at]) => ({ post: Number(index), ms: at + 1 - sent[Number(index)] }))
    .sort((a, b) => b.ms - a.ms)
    .slice(0, 10)
  return {
    posts,
    p50Ms: percentile(upper, 50),
    p99Ms: percentile(upper, 99),
    maxMs: Math.max(...upper),
    lowerP50Ms: percentile(lower, 50),
    lowerP99Ms: percentile(lower, 99),
    slowest,
  }
}

// Four pictures of 8 MiB each (noise, so nothing compresses them away),
// stored in the stand-in's object storage.
async function bigPictures(service) {
  const side = 1448 // 1448 x 1448 x 4 bytes = 8.0 MiB
  const urls = []
  for (let i = 0; i < 4; i++) {
    const picture = new Raster(side, side)
    randomBytes(picture.data.length).copy(picture.data)
    for (let p = 3; p < picture.data.length; p += 4) picture.data[p] = 255
    urls.push(await service.storage.putObject(`bench/big-${i}.png`, picture.encodePng(), 'image/png'))
  }
  return urls
}

// The program writes each picture to a temporary file, flushes it to disk
// and then gives it its name, so a crash never leaves a named half picture;
// curl does not flush. The second floor is curl followed by an fsync of each
// file, the same work on the disk.
function fsyncEach(folder) {
  for (const name of readdirSync(folder)) {
    const fd = openSync(join(folder, name), 'r')
    try {
      fsyncSync(fd)
    } finally {
      closeSync(fd)
    }
  }
}

async function downloads(session, pid) {
  const urls = await bigPictures(session.service)
  const folder = mkdtempSync(join(tmpdir(), 'vellara-bench-saves-'))
  const clear = () => {
    for (const name of readdirSync(folder)) rmSync(join(folder, name), { force: true })
  }
  // curl's own clock: the sum of each transfer's time_total (from the start
  // of that transfer to its last byte written), so starting curl from node
  // does not count. The four files go one after another on one connection.
  const fetchWithCurl = async () => {
    const fetched = await run('curl', [
      '-sS',
      '--fail',
      '-w',
      '%{time_total}\n',
      ...urls.flatMap((url, n) => ['-o', join(folder, `${n}.png`), url]),
    ])
    if (fetched.status !== 0) throw new Error(`curl: ${fetched.err}`)
    const times = fetched.out.trim().split('\n').map(Number)
    if (times.length !== urls.length || times.some((t) => !Number.isFinite(t))) {
      throw new Error(`curl timed ${fetched.out}`)
    }
    return times.reduce((total, t) => total + t, 0) * 1000
  }
  const rounds = 6
  const program = []
  const curl = []
  const curlSynced = []
  const growth = []
  try {
    for (let i = 0; i < rounds; i++) {
      clear()
      const resident = residentKiB(pid)
      resetPeak(pid)
      const reply = await session.driver.executeAsyncScript(
        `const [urls, savepath, done] = arguments;
         const started = performance.now();
         window.__VELLARA__.invoke('save_change_image', { urls, savepath }).then(
           (value) => done({ value, ms: performance.now() - started }),
           (error) => done({ error: String(error) }));`,
        urls,
        folder,
      )
      if (reply.error || reply.value !== '200') throw new Error(`save_change_image: ${reply.error ?? reply.value}`)
      if (readdirSync(folder).length !== 4) throw new Error(`save_change_image saved ${readdirSync(folder)}`)
      const peak = peakKiB(pid)
      clear()
      const curlMs = await fetchWithCurl()
      clear()
      const fetchedMs = await fetchWithCurl()
      const started = performance.now()
      fsyncEach(folder)
      const curlSyncedMs = fetchedMs + performance.now() - started
      // The first round warms the connections and the page cache up.
      if (i === 0) continue
      program.push(reply.ms)
      curl.push(curlMs)
      curlSynced.push(curlSyncedMs)
      growth.push(peak - resident)
    }
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
  return {
    pictures: 4,
    bytesEach: 1448 * 1448 * 4,
    rounds: rounds - 1,
    programMs: median(program),
    curlMs: median(curl),
    curlSyncedMs: median(curlSynced),
    peakGrowthKiB: Math.max(...growth),
    medianGrowthKiB: median(growth),
  }
}

// ---- report ------------------------------------------------------------------

function table(figures) {
  const rows = [['figure', 'program', 'floor', 'ratio', 'target']]
  const { startUp, signedIn, idle, runs, socket, download } = figures
  if (startUp) {
    rows.push([
      `start-up: exec → main window's first paint (median of ${startUp.runs})`,
      ms(startUp.programPaintedMs),
      `bare window ${ms(startUp.barePaintedMs)}`,
      ratio(startUp.programPaintedMs, startUp.barePaintedMs),
      '≤ 1.5×',
    ])
    rows.push([
      'start-up: exec → main window mapped',
      ms(startUp.programMappedMs),
      `bare window ${ms(startUp.bareMappedMs)}`,
      ratio(startUp.programMappedMs, startUp.bareMappedMs),
      '',
    ])
  }
  if (signedIn) {
    const late = signedIn.late ? `, ${signedIn.late} watched late` : ''
    rows.push([
      `start-up, signed in: exec → drawing page usable (median of ${signedIn.runs}${late})`,
      ms(signedIn.programUsableMs),
      `bare window first paint ${ms(signedIn.barePaintedMs)}`,
      ratio(signedIn.programUsableMs, signedIn.barePaintedMs),
      '≤ 1.5×',
    ])
  }
  if (idle) {
    rows.push([
      `memory: PSS of the tree at rest after its first paint (median of ${idle.rounds}${idle.restless ? `, ${idle.restless} not at rest` : ''})`,
      mib(idle.programPssKiB),
      `bare window ${mib(idle.barePssKiB)}`,
      ratio(idle.programPssKiB, idle.barePssKiB),
      '≤ 1.3×',
    ])
    rows.push([
      'memory: anonymous PSS of the tree (no library pages), idle',
      mib(idle.programPssAnonKiB),
      `bare window ${mib(idle.barePssAnonKiB)}`,
      ratio(idle.programPssAnonKiB, idle.barePssAnonKiB),
      '',
    ])
  }
  if (runs) {
    rows.push([
      'memory: PSS of the tree, signed in, before the runs',
      mib(runs.beforePssKiB),
      idle ? `bare window ${mib(idle.barePssKiB)}` : '',
      idle ? ratio(runs.beforePssKiB, idle.barePssKiB) : '',
      '',
    ])
    rows.push([
      `memory: PSS of the tree after ${runs.count} runs (${runs.failed} failed)`,
      mib(runs.afterPssKiB),
      idle ? `bare window ${mib(idle.barePssKiB)}` : '',
      idle ? ratio(runs.afterPssKiB, idle.barePssKiB) : '',
      `growth ${mib(runs.afterPssKiB - runs.beforePssKiB)}`,
    ])
    rows.push([
      'memory: anonymous PSS of the tree, before → after the runs',
      `${mib(runs.beforePssAnonKiB)} → ${mib(runs.afterPssAnonKiB)}`,
      '',
      '',
      `growth ${mib(runs.afterPssAnonKiB - runs.beforePssAnonKiB)}`,
    ])
  }
  if (socket) {
    rows.push([`socket → page new-data, p50 (${socket.posts} posts)`, ms(socket.p50Ms), '', '', ''])
    rows.push([`socket → page new-data, p99`, ms(socket.p99Ms), '', '', '< 5 ms'])
    rows.push([`socket → page new-data, slowest`, ms(socket.maxMs), '', '', ''])
  }
  if (download) {
    rows.push([
      `download: save_change_image of 4 × 8 MiB (median of ${download.rounds})`,
      ms(download.programMs),
      `curl ${ms(download.curlMs)}`,
      ratio(download.programMs, download.curlMs),
      '≤ 1.2×',
    ])
    rows.push([
      'download: the same against curl and an fsync of each file',
      ms(download.programMs),
      `curl + fsync ${ms(download.curlSyncedMs)}`,
      ratio(download.programMs, download.curlSyncedMs),
      '',
    ])
    rows.push([
      `download: peak RSS growth of the program (worst of ${download.rounds})`,
      mib(download.peakGrowthKiB),
      '',
      '',
      '< 4 MiB',
    ])
  }
  if (figures.pictures) rows.push(...pictureRows(figures.pictures, { ms, mib, ratio }))
  const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => [...row[column]].length)))
  const line = (row) => `| ${row.map((cell, column) => cell.padEnd(widths[column])).join(' | ')} |`
  return [
    line(rows[0]),
    `|${widths.map((width) => '-'.repeat(width + 2)).join('|')}|`,
    ...rows.slice(1).map(line),
  ].join('\n')
}

const figures = {}
if (parts.has('start-up') || parts.has('memory')) await startUpAndIdle(figures)
if (parts.has('session')) await sessionFigures(figures)
if (parts.has('pictures')) figures.pictures = await pictureFigures({ rounds: Number(options.rounds) })
process.stderr.write('\n')
process.stdout.write(`${table(figures)}\n`)
const list = (processes) => processes.map((entry) => `${entry.name} ${mib(entry.pssKiB)}`).join(', ')
if (figures.idle) {
  process.stdout.write(
    `\nidle trees: program: ${list(figures.idle.programProcesses)}; bare: ${list(figures.idle.bareProcesses)}\n`,
  )
}
if (figures.runs) {
  process.stdout.write(
    `trees of the signed-in program: before the runs: ${list(figures.runs.beforeProcesses)}; after: ${list(figures.runs.afterProcesses)}\n`,
  )
}
if (figures.socket) {
  const { slowest } = figures.socket
  process.stdout.write(`slowest posts: ${slowest.map((entry) => `#${entry.post} ${ms(entry.ms)}`).join(', ')}\n`)
}
if (options.json) writeFileSync(options.json, `${JSON.stringify(figures, null, 2)}\n`)
