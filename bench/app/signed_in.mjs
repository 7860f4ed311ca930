// The signed-in start: exec of a program whose local storage holds a session,
// until its drawing page is usable, that is its main window is shown (the
// page is visible) and the "立即生成" button is rendered and enabled.
//
// Only WebKitWebDriver reaches into the program's page, and its own delays
// (its start, the session, finding the window) must not count: a launcher
// (exec_stamp.sh) stamps the program's exec, and a watcher put into the page
// stamps the moment the page becomes usable, both on the wall clock. A
// watcher that arrives when the page is usable already can only stamp its own
// arrival: such a launch is counted as late (its figure is an upper bound).
import { readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

import { startApp } from '../../tests/e2e/lib/app_session.mjs'
import { findWindow } from '../../tests/e2e/lib/page.mjs'
import { waitFor } from '../../tests/e2e/lib/wait.mjs'

const stampLauncher = fileURLToPath(new URL('./exec_stamp.sh', import.meta.url))
const LAUNCH_TIMEOUT_MS = 60_000

// The folders of a launch (launchFolders) as the environment of a driven one,
// so every launch of the program shares one local storage.
function folderEnv(dirs) {
  return {
    TMPDIR: dirs.tmp,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    HOME: dirs.home,
  }
}

// Stores a session of the stand-in service, an editor path and a results
// folder in the program's local storage, as a sign-in would. The window is
// signed out at first: its drawing page's requests are refused and it moves
// to the sign-in page; the session is stored only after that, so no late
// refusal signs it out again. Ends once the drawing page shows signed in.
export async function storeSession({ binary, dirs, service, editorPath }) {
  const account = service.accounts.issue({ userCode: 'B1', userName: 'bench' })
  const app = await startApp({ binary, env: folderEnv(dirs), sessionTimeoutMs: LAUNCH_TIMEOUT_MS })
  try {
    const { driver } = app
    await findWindow(driver, 'index.html', { timeoutMs: LAUNCH_TIMEOUT_MS })
    await waitFor(() => driver.executeScript("return location.hash === '#/login';"), {
      timeoutMs: LAUNCH_TIMEOUT_MS,
      message: 'the signed-out window on the sign-in page',
    })
    await driver
      .executeScript(
        `const [account, editorPath, results] = arguments;
         window.__benchMarker = true;
         localStorage.setItem('token', account.token);
         localStorage.setItem('userCode', account.userCode);
         localStorage.setItem('username', account.userName);
         localStorage.setItem('photoshop_path', editorPath);
         localStorage.setItem('serverAddress', results);
         location.hash = '#/draw';
         location.reload();`,
        account,
        editorPath,
        dirs.home,
      )
      .catch(() => {})
    await waitFor(
      () =>
        driver.executeScript(
          "return window.__benchMarker === undefined && location.hash === '#/draw' && !!document.querySelector('.draw-page__generate');",
        ),
      { timeoutMs: LAUNCH_TIMEOUT_MS, message: 'the drawing page signed in' },
    )
  } finally {
    await app.stop()
  }
}

// Put into the page as soon as the driver reaches it, and again on every poll
// (the driver may reach the window before its document is replaced by the
// loaded page): stamps the first moment the page is visible with an enabled
// "立即生成" button, watching the page's changes and its visibility (timers
// of a hidden page are slowed down, so it does not poll). Returns the stamp
// once there is one.
const WATCHER = `
  if (!window.__benchUsable && !window.__benchWatching) {
    window.__benchWatching = true;
    const usable = () => {
      if (document.visibilityState !== 'visible') return false;
      const button = [...document.querySelectorAll('.draw-page__generate')]
        .find((node) => node.textContent.trim() === '立即生成');
      return !!button && !button.disabled && !button.classList.contains('is-disabled') && button.offsetParent !== null;
    };
    const observer = new MutationObserver(() => stamp(false));
    const stamp = (late) => {
      if (window.__benchUsable || !usable()) return;
      window.__benchUsable = { at: Date.now(), late, hash: location.hash };
      observer.disconnect();
    };
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener('visibilitychange', () => stamp(false));
    stamp(true);
  }
  return window.__benchUsable || null;`

// One launch of the signed-in program: milliseconds from its exec until its
// drawing page was usable, and whether the watcher came late.
export async function usableDrawingPage({ binary, dirs }) {
  const stampFile = join(dirs.root, 'exec-stamp')
  rmSync(stampFile, { force: true })
  const app = await startApp({
    binary: stampLauncher,
    env: { ...folderEnv(dirs), VELLARA_BENCH_PROGRAM: binary, VELLARA_BENCH_EXEC_STAMP: stampFile },
    sessionTimeoutMs: LAUNCH_TIMEOUT_MS,
  })
  try {
    const { driver } = app
    await findWindow(driver, 'index.html', { timeoutMs: LAUNCH_TIMEOUT_MS })
    const usable = await waitFor(() => driver.executeScript(WATCHER), {
      timeoutMs: LAUNCH_TIMEOUT_MS,
      intervalMs: 20,
      message: 'the drawing page to be usable',
    })
    if (usable.hash !== '#/draw') throw new Error(`the program started on ${usable.hash}, not signed in`)
    const execAt = Number(readFileSync(stampFile, 'utf8').trim().replace(',', '.')) * 1000
    return { ms: usable.at - execAt, late: usable.late }
  } finally {
    await app.stop()
  }
}
