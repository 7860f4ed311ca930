// Lets the web engine free a page that is going away (the title bar's
// reload button, or the window closing).
//
// WebKit keeps the result of every querySelectorAll with a plain class or tag
// selector in the document, keyed by the node it was asked on, until a
// change in the DOM below that node makes it stale. The kept results hold
// their elements and each element holds its document, so a document that
// made such a query is never freed once its window loads a new page: its
// script heap, its DOM and the engine's threads for it (a crypto queue per
// page) stay in the web process for as long as the window lives. Element
// UI's input makes such a query for its icons every time it is drawn, so
// the drawing page left one copy of itself behind per reload.
//
// Taking the children from every element when the page is hidden for good
// is a change below each node a query was asked on: the engine drops every
// kept result and the document can go.
export function releaseKeptQueries(document) {
  for (const element of Array.from(document.getElementsByTagName('*'))) {
    if (element.firstChild) element.replaceChildren()
  }
}

// A page kept for going back (`persisted`) must come back whole; this
// interface never goes back, its windows only reload or close.
export function releasePageOnHide(window) {
  window.addEventListener('pagehide', (event) => {
    if (!event.persisted) releaseKeptQueries(window.document)
  })
}
