// The page's side of the web host (src/frontend/web/): each call goes to the function the page
// handed the module as `Module.downfire`. The wait for the next animation frame suspends the
// program: in the JSPI build the page wraps it in WebAssembly.Suspending when it instantiates
// the module; in the Asyncify build it unwinds and rewinds the stack here.
mergeInto(LibraryManager.library, {
  web_present: function(ptr, w, h, retrace, top, bottom) {
    Module['downfire']['present'](ptr, w, h, retrace, top, bottom);
  },
  web_ended: function(code, message) {
    Module['downfire']['ended'](code, UTF8ToString(message));
  },
  web_file_lock: function(path, held) {
    Module['downfire']['fileLock'](UTF8ToString(path), held !== 0);
  },
  web_file_locked: function() {
    return Module['downfire']['fileLocked']() ? 1 : 0;
  },
#if ASYNCIFY
  web_next_frame__deps: ['$Asyncify'],
  web_next_frame: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      Module['downfire']['nextFrame']().then(function() { wakeUp(0); });
    });
  },
#else
  // Replaced by the page with a suspending import; called without one, it does not wait.
  web_next_frame: function() {},
#endif
});
