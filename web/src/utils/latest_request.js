// The latest action wins. A service reply answers the question its request
// asked; when a later action has written the same piece of page state since
// (a newer request for it, the user's own choice, a preset scene, the other
// window's choice), applying the reply would put an older choice over a
// newer one, so it is dropped whole: no state, no toast.
//
// Each owner keeps one LatestRequests and names the pieces of state that
// replies write by a key (the stored LoRA selection, one control slot's
// model, ...). A request takes a ticket for its key when it goes out; its
// reply is applied only while the ticket is current:
//
//   const ticket = replies.begin(key)           // the request goes out
//   const reply = await request()
//   if (!ticket.current()) return               // superseded: dropped
//
//   replies.supersede(key)                      // an action wrote that state
//
// A ticket stops being current when a later request or action for its key
// came, when the question it asked no longer stands (`stillAsked`, e.g. the
// control slot holds another preprocessor by now), or when its owner closed.

export class LatestRequests {
  constructor() {
    this.generations = new Map()
    this.closed = false
  }

  // A request for `key` goes out; it supersedes every earlier request for
  // that key. `stillAsked()`, when given, says whether the page still asks
  // what this request asked. Returns the request's ticket.
  begin(key, stillAsked = null) {
    const generation = this.advance(key)
    return {
      key,
      current: () =>
        !this.closed && this.generations.get(key) === generation && (stillAsked === null || !!stillAsked()),
    }
  }

  // Actions wrote the state of these keys: every request for them still on
  // its way is superseded.
  supersede(...keys) {
    for (const key of keys) this.advance(key)
  }

  // The owner goes away: no reply of its requests is applied any more.
  close() {
    this.closed = true
  }

  advance(key) {
    const next = (this.generations.get(key) || 0) + 1
    this.generations.set(key, next)
    return next
  }
}

// For components: `this.replies`, made at creation and closed when the
// component goes, so a reply that comes after it never writes shared state
// (local storage) for a page that is gone.
export const latestReplies = {
  created() {
    this.replies = new LatestRequests()
  },
  beforeDestroy() {
    this.replies.close()
  },
}
