// One generation run on the drawing page of a draw session, watched the way
// a user sees it: what the status line and the progress bar showed, and a
// screenshot while it ran and one after it.
import { By } from 'selenium-webdriver'

import { screenshotWhilePainting } from './painting.mjs'
import { WAIT_LIMIT_MS, waitFor } from './wait.mjs'

// Presses `button` (the generate button unless told) and waits until the
// run has ended. With `shots`, screenshots `<shots>-running` and
// `<shots>-done` are written. Returns { started, statuses, progress,
// shots }: `started` is false when the run ended at once (a refused check),
// `statuses` and `progress` the texts the bottom bar showed in order.
export async function watchedRun(
  session,
  { button = '.draw-page__generate', shots = null, timeoutMs = WAIT_LIMIT_MS } = {},
) {
  const { driver } = session
  await driver.executeScript(`
    window.__seen = { statuses: [], progress: [] };
    clearInterval(window.__watch);
    window.__watch = setInterval(() => {
      const status = document.querySelector('.draw-page__status-text');
      const bar = document.querySelector('.draw-page__progress .el-progress-bar__innerText');
      const seen = window.__seen;
      if (status && seen.statuses[seen.statuses.length - 1] !== status.textContent) seen.statuses.push(status.textContent);
      if (bar && seen.progress[seen.progress.length - 1] !== bar.textContent) seen.progress.push(bar.textContent);
    }, 20);`)
  const element = await driver.findElement(By.css(button))
  // The fixed mode tabs and bottom bar must not cover what is clicked.
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", element)
  await element.click()
  const started = await waitFor(
    async () => {
      if ((await session.count('.draw-page__running, .draw-page__recognize.is-loading')) === 1) return 'running'
      if ((await session.errorToasts()).length) return 'refused'
      return null
    },
    { message: 'the run to start' },
  )
  const taken = {}
  if (shots && started === 'running') {
    // The screenshot during the run shows it under way: the progress moved
    // past its start, or the status line tells what the run does.
    const underWay = await waitFor(
      () =>
        driver.executeScript(`
          if (document.querySelector('.draw-page__recognize.is-loading')) return 'moving';
          const bar = document.querySelector('.draw-page__progress .el-progress-bar__innerText');
          const status = document.querySelector('.draw-page__status-text');
          if (!bar && !status) return 'ended';
          if (bar && !['0%', '1%'].includes(bar.textContent.trim())) return 'moving';
          return status && !status.textContent.startsWith('获取PS数据中') ? 'moving' : null;`),
      { timeoutMs, intervalMs: 50, message: 'the run to get under way' },
    )
    if (underWay === 'moving') taken.running = await screenshotWhilePainting(driver, `${shots}-running`)
  }
  // A recognition keeps its button (loading) while it runs.
  await waitFor(async () => !(await pageRunState(driver)).busy, { timeoutMs, message: 'the run to end' })
  await session.idle(timeoutMs)
  const seen = await driver.executeScript('clearInterval(window.__watch); return window.__seen;')
  if (shots) taken.done = await screenshotWhilePainting(driver, `${shots}-done`)
  return { started: started === 'running', ...seen, shots: taken }
}

// The page's run state as its template shows it.
export function pageRunState(driver) {
  return driver.executeScript(`
    const page = document.querySelector('.draw-page').__vue__;
    return { busy: page.isDraw || page.isRecognizing, taskId: page.taskId,
      selectedFun: page.selectedFun, buttons: document.querySelectorAll('.draw-page__generate, .draw-page__recognize').length };`)
}
