// Soak: text-to-image runs back to back through the real program, the
// stand-in service and the stand-in editor, with faults mixed in, then a
// report. Not part of the test command; run it with scripts/soak.sh.
//
// Faults, each announced by the toast the run must end with:
//   - the log collector answers 500 for every third run: the run finishes,
//     its log record goes to the failed-request journal and is resent to the
//     retry collector when the window starts again (the soak reloads the
//     window at the middle and at the end, as a user restarting would);
//   - the editor crashes once (killed before a run): "请先打开Photoshop",
//     then it is opened again;
//   - the service answers one submit with 500: "网络异常，请稍后重试".
//
// The report: runs finished, runs failed with the right toast (and any
// other outcome), every run's log record found at the log collector or
// journaled and resent (none lost), PSS (and its anonymous part), USS and
// RSS of the program's process tree after run 1, the middle run and the
// last, and the files left in the program's and the editor's temporary
// folders.
//
// Options: --runs N (default 100). Environment: VELLARA_BINARY.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { spawn } from 'node:child_process'
import { join } from 'node:path'
import process from 'node:process'
import { parseArgs } from 'node:util'

import { startDrawSession, editorApp } from '../../tests/e2e/lib/draw_session.mjs'
import { watchedRun } from '../../tests/e2e/lib/draw_runs.mjs'
import { treeMemory } from '../../tests/e2e/lib/process_tree.mjs'
import { sleep, waitFor } from '../../tests/e2e/lib/wait.mjs'

const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '100' } } })
const RUNS = Number(options.runs)
const FLUX_PATH = '/PelmaronixServ/drawing/tool/v1/flux/txt2Img'
const LOG_PATH = '/api/photoshop/log'
const CRASH_RUN = Math.round(RUNS * 0.4)
const SERVICE_500_RUN = Math.round(RUNS * 0.7)
const MIDDLE_RUN = Math.round(RUNS / 2)
const collectorDown = (run) => run % 3 === 2
const expectedToast = { [CRASH_RUN]: '请先打开Photoshop', [SERVICE_500_RUN]: '网络异常，请稍后重试' }

const say = (text) => process.stderr.write(`${text}\n`)
const prompt = (run) => `soak run ${run}`
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`

function setPrompt(driver, text) {
  return driver.executeScript(
    `const area = document.querySelector('.draw-page textarea');
     area.value = arguments[0];
     area.dispatchEvent(new Event('input', { bubbles: true }));`,
    text,
  )
}

// Every file under `folder`, as paths relative to it.
function filesUnder(folder) {
  if (!existsSync(folder)) return []
  const found = []
  for (const name of readdirSync(folder)) {
    const path = join(folder, name)
    if (statSync(path).isDirectory()) found.push(...filesUnder(path).map((inner) => join(name, inner)))
    else found.push(name)
  }
  return found
}

// The editor crashes: its process is killed and no longer in the process list.
function crashEditor(session) {
  session.editor.kill('SIGKILL')
  return waitFor(() => session.editor.exitCode !== null || session.editor.signalCode !== null, {
    message: 'the editor to end',
  })
}

// The user opens the editor again.
async function reopenEditor(session) {
  const pidFile = join(session.editorState.root, 'editor.pid')
  session.editor = spawn(editorApp, ['--open'], {
    env: { ...process.env, VELLARA_EDITOR_STATE: session.editorState.root },
    stdio: 'ignore',
  })
  await waitFor(() => existsSync(pidFile) && Number(readFileSync(pidFile, 'utf8')) === session.editor.pid, {
    message: 'the editor to open again',
  })
}

// Reloads the window, as a restart of the pages would: the start resends the
// failed-request journal. Waits until the journal is empty again.
async function restartPages(session) {
  await session.driver.executeScript('location.reload();').catch(() => {})
  await waitFor(
    () =>
      session.driver.executeScript(
        "return document.readyState === 'complete' && !!document.querySelector('.draw-page__generate');",
      ),
    { timeoutMs: 30_000, message: 'the drawing page after the reload' },
  )
  await waitFor(() => session.journaledRecords().length === 0, {
    timeoutMs: 30_000,
    message: 'the journal to be resent',
  })
}

function memoryAt(session, run) {
  const memory = treeMemory(session.app.appPid())
  return {
    run,
    pssKiB: memory.pssKiB,
    pssAnonKiB: memory.pssAnonKiB,
    ussKiB: memory.ussKiB,
    rssKiB: memory.rssKiB,
    processes: memory.processes.length,
  }
}

async function soak() {
  const session = await startDrawSession({ service: { waitMs: 200, runMs: 500 } })
  const { driver, service } = session
  const outcomes = []
  const memory = []
  const startedAt = Date.now()
  try {
    for (let run = 1; run <= RUNS; run++) {
      const faults = []
      if (collectorDown(run)) {
        service.scenario.apply({ routes: { [LOG_PATH]: { status: 500 } } })
        faults.push('collector down')
      }
      if (run === CRASH_RUN) {
        await crashEditor(session)
        faults.push('editor crashed')
      }
      if (run === SERVICE_500_RUN) {
        service.scenario.apply({ routes: { [FLUX_PATH]: { status: 500, times: 1 } } })
        faults.push('service 500')
      }
      const layers = session.placedLayers().length
      const saved = session.savedPictures().length
      await setPrompt(driver, prompt(run))
      const watched = await watchedRun(session)
      const toasts = await session.errorToasts()
      const expected = expectedToast[run] ?? null
      // The stand-in editor reports a placed layer from inside its script and
      // writes its document when the script ends, a moment later: a run that
      // should place its picture gets that moment. A layer that comes later
      // still shows as one too many in the next run.
      if (expected === null) {
        await waitFor(() => session.placedLayers().length > layers, {
          timeoutMs: 5000,
          message: 'the placed layer',
        }).catch(() => {})
      }
      const placed = session.placedLayers().length - layers
      const savedNow = session.savedPictures().length - saved
      let outcome
      if (expected === null) outcome = toasts.length === 0 && placed === 1 && savedNow === 1 ? 'finished' : 'unexpected'
      else outcome = toasts.length === 1 && toasts[0] === expected && placed === 0 ? 'failed as expected' : 'unexpected'
      outcomes.push({ run, faults, outcome, toasts, placed, saved: savedNow, started: watched.started })

      // Back to normal for the next run; the collector's records of the runs
      // that met it down wait in the journal.
      if (collectorDown(run)) {
        // The record is sent as the run ends; the rule stays until it was refused.
        await waitFor(
          () => session.journaledRecords().some((entry) => JSON.parse(entry.params).input_str === prompt(run)),
          {
            message: `the record of run ${run} in the journal`,
          },
        ).catch(() => {})
        service.scenario.apply({ routes: { [LOG_PATH]: null } })
      }
      if (run === CRASH_RUN) await reopenEditor(session)
      if (run === 1 || run === MIDDLE_RUN || run === RUNS) {
        await sleep(2000)
        memory.push(memoryAt(session, run))
      }
      if (run === MIDDLE_RUN || run === RUNS) await restartPages(session)
      say(`run ${run}/${RUNS}: ${outcome}${faults.length ? ` (${faults.join(', ')})` : ''}`)
    }
    return report(session, outcomes, memory, Date.now() - startedAt)
  } finally {
    await session.stop()
  }
}

// ---- the report --------------------------------------------------------------

function report(session, outcomes, memory, elapsedMs) {
  const { service } = session
  const delivered = new Map()
  for (const entry of service.collectors.kept.log) {
    const input = entry.record?.input_str
    delivered.set(input, (delivered.get(input) ?? 0) + 1)
  }
  const resent = new Map()
  for (const entry of service.collectors.kept.retry) {
    let input = null
    try {
      input = JSON.parse(entry.text).input_str
    } catch {
      // A resent text that is not a record is counted as lost below.
    }
    resent.set(input, (resent.get(input) ?? 0) + 1)
  }
  const lost = []
  const twice = []
  let journaledAndResent = 0
  for (const { run } of outcomes) {
    const sent = (delivered.get(prompt(run)) ?? 0) + (resent.get(prompt(run)) ?? 0)
    if (sent === 0) lost.push(run)
    if (sent > 1) twice.push(run)
    if (resent.get(prompt(run))) journaledAndResent += 1
  }
  const count = (name) => outcomes.filter((entry) => entry.outcome === name).length
  const tmpLeft = filesUnder(session.app.dirs.tmp)
  const editorTmpLeft = filesUnder(session.editorState.tmp)
  const leftInTemp = [
    ...tmpLeft.map((name) => join('program tmp', name)),
    ...editorTmpLeft.map((name) => join('editor tmp', name)),
  ]
  const rows = [
    ['runs', String(outcomes.length)],
    ['finished (picture saved and placed, no error toast)', String(count('finished'))],
    [
      'failed with the right toast',
      `${count('failed as expected')} (${Object.entries(expectedToast)
        .map(([run, text]) => `run ${run}: "${text}"`)
        .join(', ')})`,
    ],
    ['any other outcome', String(count('unexpected'))],
    [
      'runs that met the collector down',
      String(outcomes.filter((entry) => entry.faults.includes('collector down')).length),
    ],
    ['log records delivered at once', String(outcomes.filter(({ run }) => delivered.get(prompt(run))).length)],
    ['log records journaled and resent', String(journaledAndResent)],
    ['log records lost', lost.length ? `${lost.length}: runs ${lost.join(', ')}` : '0'],
    ['log records sent twice', twice.length ? `${twice.length}: runs ${twice.join(', ')}` : '0'],
    ['journal left at the end', String(session.journaledRecords().length)],
    ...memory.map((entry) => [
      `tree after run ${entry.run} (${entry.processes} processes)`,
      `PSS ${mib(entry.pssKiB)} (anonymous ${mib(entry.pssAnonKiB)}), USS ${mib(entry.ussKiB)}, RSS ${mib(entry.rssKiB)}`,
    ]),
    ['files left in temporary folders', leftInTemp.length ? leftInTemp.join(', ') : 'none'],
    ['wall time', `${(elapsedMs / 60000).toFixed(1)} min`],
  ]
  const width = Math.max(...rows.map(([name]) => name.length))
  const lines = rows.map(([name, value]) => `| ${name.padEnd(width)} | ${value} |`)
  const unexpected = outcomes.filter((entry) => entry.outcome === 'unexpected')
  for (const entry of unexpected) lines.push(`unexpected: ${JSON.stringify(entry)}`)
  process.stdout.write(`${lines.join('\n')}\n`)
  return unexpected.length === 0 && lost.length === 0 && leftInTemp.length === 0
}

const ok = await soak()
process.exitCode = ok ? 0 : 1
