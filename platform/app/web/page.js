// The page's side of the browser build: the query string becomes the command line, the settings
// folder is mounted over IndexedDB and read back before the game starts, and a script named in
// the query is fetched into the file system.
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
  Module.preRun = Module.preRun || [];
  Module.preRun.push(function() {
    // The service on the page's own origin, unless the query names one.
    if (!params.has('leaderboard-url') && /^https?:$/.test(location.protocol)) {
      ENV.QUADFIT_LEADERBOARD_URL = location.origin;
    }
    // The settings store's folder ($XDG_DATA_HOME/quadfit), kept in IndexedDB.
    ENV.XDG_DATA_HOME = '/persistent';
    FS.mkdir('/persistent');
    FS.mount(IDBFS, {}, '/persistent');
    addRunDependency('quadfit-settings');
    FS.syncfs(true, function(error) {
      if (error) console.error('settings: cannot read IndexedDB: ' + error);
      removeRunDependency('quadfit-settings');
    });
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
  Module.onRuntimeInitialized = function() { Module.setStatus(''); };
})();
