// The page's side of the browser build: the query string becomes the command line, the settings
// and the clip cache are read from the browser's storage before the game starts and kept there,
// a script named in the query is fetched into the file system, and a touch screen gets a field
// of the page's own for its on-screen keyboard.
//
//   index.html?seed=3&autoplay=1&trace=console&max-seconds=60&leaderboard-url=https://…
//
// Each parameter is the option of the same name: "name=value" is "--name value"; for the
// options without a value, "name" or "name=1" gives the option and "name=0" leaves it out.
// trace=console writes the trace to the browser console, one line each.
(function() {
  var flags = { headless: 1, autoplay: 1, strict: 1, help: 1, version: 1 };
  var params = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
  var args = [];
  var scriptUrl = null;
  params.forEach(function(value, name) {
    if (flags[name]) {
      if (value !== '0' && value !== 'false') args.push('--' + name);
      return;
    }
    if (name === 'trace' && value === 'console') value = '-';
    if (name === 'script') {
      scriptUrl = value;
      value = '/run/script.txt';
    }
    args.push('--' + name, value);
  });
  Module.arguments = args;

  // --- The settings and the clip cache, kept in the browser's storage -------------------------
  // Each folder lives in memory, where the program's files are, and is kept in an IndexedDB
  // database named after it, one record a path, laid out as emscripten's IDBFS lays them out, so
  // what earlier builds kept reads as it is. The folders are read before the game starts; after
  // a change is committed, the files that changed are written back in one transaction.
  //
  // The settings have one writer among the game's tabs: the tab that holds a lock for its life.
  // Another tab reads them and plays on with a copy that lasts for its visit, and says so, so no
  // tab undoes what another wrote. A write that fails drops its connection; the folder is tried
  // again, whole, every few seconds until it gets through, and the menu says so meanwhile. A page
  // with no storage at all plays on a store for its visit only, and says that.
  var Keeping = { kept: 0, thisRun: 1, otherTab: 2, failing: 3 };  // BrowserFiles::Keeping
  var RECORDS = 'FILE_DATA';
  var runtimeReady = false;
  var storage = Module.quadfitStorage = {
    keeping: Keeping.kept,
    folders: [],
    save: function() { storage.folders.forEach(function(f) { f.save(); }); },
    // Whether everything written so far is in the storage (tests wait for it).
    settled: function() { return storage.folders.every(function(f) { return !f.busy; }); },
    failures: function() { return storage.folders.reduce(function(n, f) { return n + f.failures; }, 0); },
  };
  var tell = function(keeping) {
    if (storage.keeping === keeping) return;
    storage.keeping = keeping;
    if (runtimeReady) Module._quadfit_web_keeping(keeping);
  };

  function Folder(path, settings) {
    this.path = path;
    this.settings = settings;  // what the menu's line tells of
    this.writable = true;
    this.db = null;
    this.held = {};  // path -> the modification time of the copy the database holds; -1: not known
    this.busy = false;
    this.again = false;
    this.failures = 0;
    this.failing = false;
    this.tries = 0;
    this.timer = 0;
  }

  Folder.prototype.open = function(done) {
    var self = this;
    if (self.db) return done(null, self.db);
    var request;
    try {
      request = indexedDB.open(self.path, 21);
    } catch (e) {
      return done(e);
    }
    request.onupgradeneeded = function() {
      var records = request.result.objectStoreNames.contains(RECORDS) ? request.transaction.objectStore(RECORDS)
                                                                       : request.result.createObjectStore(RECORDS);
      if (!records.indexNames.contains('timestamp')) records.createIndex('timestamp', 'timestamp', { unique: false });
    };
    request.onsuccess = function() {
      var db = request.result;
      // Another page that needs the database to itself, or the site's data cleared: this
      // connection is done, and the next change writes the folder whole, into a new one.
      db.onversionchange = db.onclose = function() { self.drop(db); };
      self.db = db;
      done(null, db);
    };
    request.onerror = function(e) {
      e.preventDefault();
      done(request.error || new Error('cannot open the database'));
    };
  };

  // Forgets the connection, and what the database was known to hold.
  Folder.prototype.drop = function(db) {
    if (db !== this.db) return;
    try {
      db.close();
    } catch (e) {}
    this.db = null;
    this.held = {};
  };

  // Every record, as [path, record].
  Folder.prototype.read = function(done) {
    var self = this;
    self.open(function(error, db) {
      if (error) return done(error);
      var found = [];
      try {
        var t = db.transaction([RECORDS], 'readonly');
        var cursor = t.objectStore(RECORDS).openCursor();
        cursor.onsuccess = function() {
          var at = cursor.result;
          if (!at) return;
          found.push([String(at.key), at.value]);
          at.continue();
        };
        t.oncomplete = function() { done(null, found); };
        t.onabort = function() { done(t.error || new Error('the read was stopped')); };
      } catch (e) {
        done(e);
      }
    });
  };

  // The records read, as files and folders in memory; folders first.
  Folder.prototype.place = function(found) {
    var self = this;
    found.sort(function(a, b) { return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0; });
    found.forEach(function(entry) {
      var path = entry[0], record = entry[1];
      if (path.indexOf(self.path + '/') !== 0 || !record || !(record.timestamp instanceof Date)) return;
      if (FS.isDir(record.mode)) {
        FS.mkdirTree(path);
      } else if (FS.isFile(record.mode) && record.contents) {
        FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
        var contents = record.contents instanceof Uint8Array ? record.contents : new Uint8Array(record.contents);
        FS.writeFile(path, contents, { canOwn: true });
      } else {
        return;
      }
      FS.utime(path, record.timestamp.getTime(), record.timestamp.getTime());
      self.held[path] = record.timestamp.getTime();
    });
  };

  // Every file and folder under the folder, with its status.
  Folder.prototype.here = function() {
    var found = {}, look = [this.path];
    while (look.length) {
      var dir = look.pop();
      FS.readdir(dir).forEach(function(name) {
        if (name === '.' || name === '..') return;
        var path = dir + '/' + name, status = FS.stat(path);
        found[path] = status;
        if (FS.isDir(status.mode)) look.push(path);
      });
    }
    return found;
  };

  Folder.prototype.save = function() {
    if (!this.writable) return;
    if (this.busy) {
      this.again = true;
      return;
    }
    this.busy = true;
    this.write();
  };

  Folder.prototype.write = function() {
    var self = this;
    clearTimeout(self.timer);
    self.timer = 0;
    self.open(function(error, db) {
      if (error) return self.failed(error);
      var here = self.here(), put = [], gone = [];
      // A file changed in the same millisecond as this look may change again after it: such a
      // copy counts as not known, so the next write takes the file again.
      var now = Date.now(), taken = {};
      Object.keys(here).forEach(function(path) {
        if (self.held[path] !== here[path].mtime.getTime()) put.push(path);
      });
      Object.keys(self.held).forEach(function(path) {
        if (!here[path]) gone.push(path);
      });
      if (!put.length && !gone.length) return self.written();
      var t;
      try {
        t = db.transaction([RECORDS], 'readwrite');
        var records = t.objectStore(RECORDS);
        put.forEach(function(path) {
          var status = here[path], record = { timestamp: status.mtime, mode: status.mode };
          if (FS.isFile(status.mode)) record.contents = FS.readFile(path);  // a copy: the file goes on changing
          records.put(record, path);
          taken[path] = status.mtime.getTime() < now ? status.mtime.getTime() : -1;
        });
        gone.forEach(function(path) { records.delete(path); });
      } catch (e) {
        return self.failed(e);
      }
      t.oncomplete = function() {
        put.forEach(function(path) { self.held[path] = taken[path]; });
        gone.forEach(function(path) { delete self.held[path]; });
        self.written();
      };
      t.onabort = function() { self.failed(t.error || new Error('the write was stopped')); };
    });
  };

  Folder.prototype.written = function() {
    if (this.failing) {
      this.failing = false;
      this.tries = 0;
      console.info('storage: ' + this.path + ' is kept in IndexedDB again');
      if (this.settings) tell(Keeping.kept);
    }
    if (this.again) {
      this.again = false;
      this.write();
    } else {
      this.busy = false;
    }
  };

  // The folder stays busy: changes meanwhile wait for the next try, which writes it whole. The
  // clip cache is only worth a try: the sounds can be made again.
  Folder.prototype.failed = function(error) {
    var self = this;
    self.drop(self.db);
    self.held = {};
    self.failures++;
    if (!self.settings) {
      console.warn('storage: cannot keep the clip cache in IndexedDB (' + error + '); the sounds are made again next time');
      self.writable = false;
      self.busy = false;
      return;
    }
    if (!self.failing) console.error('storage: cannot write ' + self.path + ' to IndexedDB (' + error + '); trying again');
    self.failing = true;
    if (self.settings) tell(Keeping.failing);
    var seconds = Math.min(30, Math.pow(2, Math.min(self.tries++, 5)));
    self.timer = setTimeout(function() { self.write(); }, seconds * 1000);
  };

  // A tab that goes away tries what waits at once.
  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', function() {
      if (!document.hidden) return;
      storage.folders.forEach(function(f) {
        if (f.timer) f.write();
      });
    });
  }

  // The settings' one writer among the game's tabs: the tab that holds this lock, until it goes.
  // A page just reloaded may hold it a moment longer, so a tab waits a little for it.
  var oneWriter = function(decide) {
    if (!navigator.locks || typeof AbortController === 'undefined') {
      console.warn('storage: no Web Locks here; two tabs of the game could undo each other\'s settings');
      return decide(true);
    }
    var decided = false;
    var once = function(writer) {
      if (decided) return;
      decided = true;
      decide(writer);
    };
    var stop = new AbortController();
    var timer = setTimeout(function() { stop.abort(); }, 1500);
    navigator.locks.request('quadfit-settings', { signal: stop.signal }, function() {
      clearTimeout(timer);
      once(true);
      return new Promise(function() {});
    }).catch(function() { once(false); });
  };

  var visitOnly = function(why) {
    console.error('storage: ' + why + '; the settings last only for this visit');
    storage.folders.forEach(function(f) { f.writable = false; });
    tell(Keeping.thisRun);
  };

  Module.preRun = Module.preRun || [];
  Module.preRun.push(function() {
    // The service on the page's own origin, unless the query names one.
    if (!params.has('leaderboard-url') && /^https?:$/.test(location.protocol)) {
      ENV.QUADFIT_LEADERBOARD_URL = location.origin;
    }
    // The settings store's folder ($XDG_DATA_HOME/quadfit) and the clip cache's.
    ENV.XDG_DATA_HOME = '/persistent';
    ENV.XDG_CACHE_HOME = '/cache';
    var settings = new Folder('/persistent', true), cache = new Folder('/cache', false);
    storage.folders = [settings, cache];
    FS.mkdir(settings.path);
    FS.mkdir(cache.path);
    var database;
    try {
      database = typeof indexedDB !== 'undefined' && indexedDB;
    } catch (e) {
      database = null;  // a browser that blocks storage may throw on the very look
    }
    if (!database) {
      visitOnly('this browser keeps no IndexedDB for the page');
    } else {
      // The game starts once both folders are read; storage that never answers must not hold
      // it for good.
      addRunDependency('quadfit-storage');
      var started = false;
      var start = function() {
        started = true;
        clearTimeout(waiting);
        removeRunDependency('quadfit-storage');
      };
      var waiting = setTimeout(function() {
        visitOnly('IndexedDB does not answer');
        start();
      }, 10000);
      oneWriter(function(writer) {
        var left = 2;
        var problem = null;
        storage.folders.forEach(function(f) {
          f.read(function(error, found) {
            if (started) return;
            try {
              if (!error) f.place(found);
            } catch (e) {
              error = e;
            }
            if (error && f.settings) problem = error;
            if (error && !f.settings) {
              console.warn('storage: cannot read the clip cache (' + error + '); the sounds are made again');
              f.writable = false;
            }
            if (--left > 0) return;
            if (problem) {
              visitOnly('cannot read IndexedDB (' + problem + ')');
            } else if (!writer) {
              settings.writable = false;
              console.warn('storage: the game is open in another tab, which keeps the settings; these last only for this visit');
              tell(Keeping.otherTab);
            }
            start();
          });
        });
      });
    }
    if (scriptUrl) {
      FS.mkdir('/run');
      addRunDependency('quadfit-script');
      fetch(scriptUrl).then(function(reply) {
        if (!reply.ok) throw new Error('status ' + reply.status);
        return reply.text();
      }).then(function(text) {
        FS.writeFile('/run/script.txt', text);
      }).catch(function(error) {
        console.error('cannot fetch the script ' + scriptUrl + ': ' + error);
      }).finally(function() {
        removeRunDependency('quadfit-script');
      });
    }
  });
  // --- The screen: its safe area and a finger's size -------------------------------------------
  // The page fills the screen under a notch, rounded corners and the system's bars
  // (viewport-fit=cover); the game keeps its controls inside the insets the browser gives for
  // them, read through the shell's #safe probe (its padding is env(safe-area-inset-*), by way of
  // the --safe-* properties), and grows any control smaller than a finger, 44 CSS pixels, the
  // usual least size of a touch target.
  var FINGER = 44;
  var tellScreen = function() {
    if (!runtimeReady) return;
    var probe = document.getElementById('safe');
    var style = probe ? getComputedStyle(probe) : null;
    var inset = function(side) { return style ? parseFloat(style['padding' + side]) || 0 : 0; };
    Module._quadfit_web_screen(inset('Left'), inset('Top'), inset('Right'), inset('Bottom'), FINGER);
  };
  Module.quadfitTellScreen = tellScreen;  // after a change of the insets that no resize brings
  if (typeof window !== 'undefined') {
    window.addEventListener('resize', tellScreen);
    window.addEventListener('orientationchange', tellScreen);
  }
  // The controls on screen and the safe area, in the canvas's pixels (tests measure them).
  Module.quadfitControls = function() { return JSON.parse(Module.ccall('quadfit_web_controls', 'string', [], [])); };

  var shown = Module.onRuntimeInitialized;
  Module.onRuntimeInitialized = function() {
    // Before the game starts: its store opens on what this says, its first frame on this screen.
    runtimeReady = true;
    Module._quadfit_web_keeping(storage.keeping);
    tellScreen();
    if (shown) shown();
  };

  // The first PLAY on a touch screen fills the screen, where the browser lets it: the tap's
  // activation still holds in the frame that reads the tap.
  var askedFullScreen = false;
  Module.quadfitFullScreen = function() {
    if (askedFullScreen || !(navigator.maxTouchPoints > 0)) return;
    askedFullScreen = true;
    var page = document.documentElement;
    if (document.fullscreenElement || !page.requestFullscreen) return;
    var asked = page.requestFullscreen({ navigationUI: 'hide' });
    if (asked && asked.catch) asked.catch(function(e) { console.info('no full screen: ' + e.message); });
  };

  // A touch screen has no keys to type a name with: while a game field has the focus, a field of
  // the page's own does, which brings up the on-screen keyboard. Its typing goes to the game as
  // text and keys; the keys do not reach the game a second time through the page. The field
  // holds one space, so that a Backspace on an "empty" field still shows as a change: after each
  // change it holds the space alone again.
  var field = null;
  var key = function(name) { Module.ccall('quadfit_web_key', null, ['string'], [name]); };
  var takeTyping = function() {
    var value = field.value, typed = value;
    if (value.charAt(0) === ' ') {
      typed = value.slice(1);
    } else if (value.charAt(value.length - 1) === ' ') {
      typed = value.slice(0, -1);  // typed before the space
    } else {
      // The space went: a Backspace, before what came in its place (a keyboard that replaces
      // a letter sends both in one change).
      key('Backspace');
    }
    if (typed) Module.ccall('quadfit_web_text', null, ['string'], [typed]);
    field.value = ' ';
  };
  Module.quadfitTextInput = function(on) {
    if (!(navigator.maxTouchPoints > 0)) return;  // the keyboard reaches the game as it is
    if (!field) {
      field = document.createElement('input');
      field.type = 'text';
      field.autocomplete = 'off';
      field.setAttribute('autocapitalize', 'off');
      field.setAttribute('aria-hidden', 'true');
      // Out of sight but focusable; 16px, or a phone zooms the page in on focus.
      field.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0;font-size:16px;' +
                            'border:0;padding:0;';
      field.addEventListener('input', function(e) {
        if (!e.isComposing) takeTyping();
      });
      field.addEventListener('compositionend', takeTyping);
      ['keydown', 'keypress', 'keyup'].forEach(function(name) {
        field.addEventListener(name, function(e) {
          e.stopPropagation();
          if (name === 'keydown' && ['Enter', 'Escape', 'Tab', 'ArrowLeft', 'ArrowRight', 'Delete', 'Home',
                                     'End'].indexOf(e.key) >= 0) {
            key(e.key);
            e.preventDefault();
          }
        });
      });
      document.body.appendChild(field);
    }
    if (on) {
      field.value = ' ';
      field.focus({preventScroll: true});
    } else if (document.activeElement === field) {
      field.blur();
      Module.canvas.focus({preventScroll: true});
    }
  };
})();
