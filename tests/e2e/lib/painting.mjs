// Screenshots of pages that may be idle.
//
// WebKit answers a screenshot after its next paint, and an idle page never
// paints again: a one-pixel, all but transparent dot in the bottom-right
// corner flickers while the screenshot is pending, and goes after it.
import { saveScreenshot } from './page.mjs'

/** saveScreenshot() of the current window, with the page kept painting. */
export async function screenshotWhilePainting(driver, name) {
  await driver.executeScript(`
    const dot = document.createElement('div');
    dot.id = 'e2e-paint-dot';
    dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;opacity:0';
    document.body.appendChild(dot);
    let frame = 0;
    (function tick() {
      if (!dot.isConnected) return;
      dot.style.background = frame++ % 2 ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';
      dot.style.opacity = '0.01';
      requestAnimationFrame(tick);
    })();`)
  try {
    return await saveScreenshot(driver, name)
  } finally {
    await driver.executeScript(`document.getElementById('e2e-paint-dot')?.remove();`).catch(() => {})
  }
}
