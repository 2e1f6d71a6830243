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

  // A touch screen has no keys to type a name with: while a game field has the focus, a field of
  // the page's own does, which brings up the on-screen keyboard. Its typing goes to the game as
  // text and keys; the keys do not reach the game a second time through the page. The field
  // holds one space, so that a Backspace on an "empty" field still shows as a change.
  var field = null;
  var takeTyping = function() {
    var value = field.value;
    if (value.length === 0) {
      Module.ccall('quadfit_web_key', null, ['string'], ['Backspace']);
    } else if (value !== ' ') {
      Module.ccall('quadfit_web_text', null, ['string'], [value.charAt(0) === ' ' ? value.slice(1) : value]);
    }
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
            Module.ccall('quadfit_web_key', null, ['string'], [e.key]);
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
