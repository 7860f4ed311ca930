// A web site of another origin on a loopback port, standing in for a hostile
// page: it serves pages that try to reach the program's bridge and records
// every request and every report its pages send back.
import { createServer } from 'node:http'

/**
 * Starts the site. `pages` maps a path to the HTML it serves. A page reports
 * with `report(text)` (defined in every page), which requests /report.
 * Returns { origin, requests, reports, close() }.
 */
export async function startForeignSite(pages) {
  const requests = []
  const reports = []
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost')
    if (url.pathname === '/report') {
      reports.push(url.searchParams.get('text'))
      response.writeHead(204, { 'access-control-allow-origin': '*' })
      response.end()
      return
    }
    requests.push(url.pathname)
    const page = pages[url.pathname]
    response.writeHead(page === undefined ? 404 : 200, { 'content-type': 'text/html; charset=utf-8' })
    response.end(page === undefined ? 'not found' : `<!DOCTYPE html><script>${reportScript(origin)}</script>${page}`)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  return {
    origin,
    requests,
    reports,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}

// Defines report(text) in a page; usable from pages of any origin, data: included.
export function reportScript(origin) {
  return `function report(text) { fetch('${origin}/report?text=' + encodeURIComponent(text)).catch(function () {}); }`
}

// Page script: calls a command straight through the message channel that
// WebKit exposes to every frame, and reports the outcome as "<label> <outcome>".
// The shell's outcome of a call is the text of the reply's error.
export function directCallScript(label, command, args) {
  const call = JSON.stringify(JSON.stringify({ cmd: command, args }))
  return `
    try {
      window.webkit.messageHandlers.vellara.postMessage(${call}).then(
        function (reply) { report('${label} answered ' + reply); },
        function (error) { report('${label} replied ' + error.message); });
    } catch (error) { report('${label} threw ' + error); }
    try { report('${label} parent bridge ' + typeof parent.__VELLARA__); }
    catch (error) { report('${label} parent bridge ' + error.name); }`
}
