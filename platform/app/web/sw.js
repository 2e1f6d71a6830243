// The game's offline copy: every file of one build, cached under the build's hash, so a visit
// served from here needs no network and the game plays offline (the leaderboard, which is the
// network's, says it is offline). A new build's worker fills a cache of its own, and once it
// takes over, the older caches go.
var BUILD = '@QUADFIT_BUILD@';
var FILES = [@QUADFIT_FILES@];
var CACHE = 'quadfit-' + BUILD;

self.addEventListener('install', function(event) {
  event.waitUntil(caches.open(CACHE).then(function(cache) { return cache.addAll(FILES); }));
});

self.addEventListener('activate', function(event) {
  event.waitUntil(caches.keys().then(function(names) {
    return Promise.all(names.filter(function(name) {
      return name.indexOf('quadfit-') === 0 && name !== CACHE;
    }).map(function(name) { return caches.delete(name); }));
  }).then(function() { return self.clients.claim(); }));
});

// A page that has everything it needs lets a new build take over at once (see the page).
self.addEventListener('message', function(event) {
  if (event.data === 'take-over') self.skipWaiting();
});

self.addEventListener('fetch', function(event) {
  var request = event.request;
  if (request.method !== 'GET') return;
  var url = new URL(request.url), scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || url.pathname.indexOf(scope.pathname) !== 0) return;
  var name = url.pathname.slice(scope.pathname.length);
  // The page, whatever its query asks of the game.
  if (request.mode === 'navigate' && name === '') name = 'index.html';
  if (FILES.indexOf(name) < 0) return;  // the board and anything else: the network's
  event.respondWith(caches.open(CACHE).then(function(cache) {
    return cache.match(new URL(name, scope).href);
  }).then(function(cached) { return cached || fetch(request); }));
});
