#!/usr/bin/python3
"""The browser build (build/web) in Debian's headless Chromium, with software WebGL2.

Serves the build from 127.0.0.1 with a stand-in for the leaderboard service on the same origin,
drives Chromium through the DevTools protocol and checks, from the trace the page writes to the
console (trace=console):
  - an autoplay run scores, sounds play, and a hidden tab pauses the run;
  - on an emulated phone, the sound waits for the first touch; a touch on PLAY starts a run and
    touches on the quadrant buttons steer it through a wall and into a wrong one;
  - after a reload the stored best score is there, on the menu, which is captured as a PNG, and
    the leaderboard button fetches a page from the stand-in service and shows its rows;
  - a name typed on the on-screen keyboard reaches the game;
  - a request to a closed port ends as a transport failure;
  - a board closed before its slow reply comes leaves the game running;
  - the canvas follows the device's pixel ratio and a rotation;
  - with no IndexedDB, or one that cannot open, the game plays on a store for the visit and its
    menu says so; writes that fail are told of and retried until they land, also after the
    site's data is cleared with the tab open, and nothing committed is lost; a second tab reads
    the settings but never undoes the first tab's, and says so;
  - one frame's burst of on-screen keyboard typing and Backspaces reaches the name in its order;
  - the first PLAY on a touch screen goes full screen;
  - the manifest has what a phone needs to keep the game, and a return visit with the network
    off is served whole by the service worker and plays (the board says it is offline);
  - on four phones and tablets, upright and on their side, with a notch's safe-area insets, every
    control of every screen is at least a finger (44 CSS pixels) wide and tall and lies inside
    the safe area; each screen is captured as a PNG beside the menu's;
  - served by the project's own leaderboard service (--web-root), the daily course at a date given
    in the query: DAILY starts the day's course, and another visit that day, on another seed, meets
    the same walls; today's board answers; a run played to its end is kept, and WATCH BEST plays it
    with the REPLAY mark and its controls (a touch and script clicks reach them), to its end and
    left midway, and the player's best score and kept run are as they were after a reload.
Prints the time to the first frame and the frames per second of the run.

  tests/web/browser_test.py [BUILD_WEB_DIR] [SCREENSHOT_PNG]
"""
import asyncio
import base64
import functools
import re
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import zlib

import websockets

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WEB = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "web"))
SHOT = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "web-test", "menu.png"))
SERVICE = os.environ.get("QUADFIT_LEADERBOARD", os.path.join(ROOT, "build", "bin", "quadfit-leaderboard"))
SLOT_BUTTONS = ["LeftDown", "RightDown", "LeftUp", "RightUp"]  # the quadrant buttons by wall slot

# Scripts the page fetches (script=...): they only wait and dump the state; the input is the
# browser's own touch events.
SCRIPTS = {
    "/test/touch.txt": "wait 7\ndump\nuntil run_start 120\nframes 5\ndump\nuntil revive_offer 120\nwait 0.5\n"
                       "click Skip\nuntil run_end 30\nwait 1\n",
    "/test/check.txt": "wait 7\ndump\nuntil http 60\nframes 30\ndump\nwait 600\n",
    "/test/name.txt": "wait 7\ndump\nuntil click 60\nframes 30\ndump\nwait 600\n",
    "/test/slow.txt": "wait 7\ndump\nuntil click 60\nwait 0.5\ndump\nuntil click 60\nwait 0.5\ndump\n"
                      "until click 60\nwait 0.5\ndump\nuntil click 60\nwait 8\ndump\nwait 600\n",
    # The menu, then the screen after each of up to six clicks.
    "/test/clicks.txt": "wait 7\ndump\n" + "until click 60\nwait 0.5\ndump\n" * 6 + "wait 600\n",
    # The same, each starting from a best score of its own (the store holds it before the game starts).
    "/test/best41.txt": "setting BestScore 41\nwait 7\ndump\n" + "until click 60\nwait 0.5\ndump\n" * 6 + "wait 600\n",
    "/test/best23.txt": "setting BestScore 23\nwait 7\ndump\nwait 600\n",
    "/test/best5.txt": "setting BestScore 5\nwait 7\ndump\nwait 600\n",
    # Every screen with controls: menu, board, settings, selector, a run, paused, the revive
    # offer (the run paused once the screens have slid away, before its first wall, which the unsteered avatar hits), and
    # the name pop-up after the run. Each dump is a screen to measure.
    "/test/screens.txt": "wait 6\ndump\nwait 1\nclick LeaderboardButton\nwait 2\ndump\nwait 1\nclick LeaderboardClose\n"
                         "wait 1\nclick SettingsMenue\nwait 1.5\ndump\nwait 1\nclick PlayerSelectorMenue\nwait 1.5\n"
                         "dump\nwait 1\nclick MainMenue\nwait 1.5\nclick MainMenue\nwait 0.5\ndump\nframes 5\n"
                         "key Escape\nwait 1\ndump\nwait 1\nclick Resume\nuntil revive_offer 90\nwait 1\ndump\n"
                         "wait 1\nclick Skip\nuntil run_end 30\nwait 2\ndump\nwait 600\n",
}
SCREENS = ["menu", "board", "settings", "selector", "run", "paused", "revive", "name"]
# Phones and a tablet as CSS pixels and pixel ratio, with the safe-area insets (CSS pixels, as
# top, right, bottom, left) of a notched phone held that way.
DEVICES = [((390, 844, 3), (47, 0, 34, 0)), ((360, 740, 2), (24, 0, 16, 0)),
           ((820, 1180, 2), (24, 0, 20, 0)), ((844, 390, 3), (0, 47, 21, 47))]
FINGER = 44
# The menu's line while the player's progress is not kept (content/data/layout.json).
NOTICES = {name: json.load(open(os.path.join(ROOT, "content", "data", "layout.json")))["Menu"]["StoreNotice"][name]
           for name in ("thisRunText", "otherTabText", "failingText")}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- the page's origin: the build's files, the test scripts and a stand-in leaderboard -------
class Handler(http.server.SimpleHTTPRequestHandler):
    uploads = []
    board_delay = 0  # seconds each page is held back, as a slow network does
    next_build = False  # the service worker as a newer build's would be: another build hash
    BOARD = {"pageNumber": 1, "pageSize": 10, "totalPages": 1,
             "data": [{"_id": "standin1", "name": "Standin", "score": 7, "order": 1}]}

    def log_message(self, *args):
        pass

    def reply_json(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/users" or self.path.startswith("/users?"):
            time.sleep(Handler.board_delay)
            self.reply_json(200, Handler.BOARD)
            return
        if self.path == "/sw.js" and Handler.next_build:
            with open(os.path.join(WEB, "sw.js"), "rb") as f:
                body = f.read().replace(b"var BUILD = '", b"var BUILD = 'next-")
            self.send_response(200)
            self.send_header("Content-Type", "text/javascript")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path in SCRIPTS:
            body = SCRIPTS[self.path].encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        sent = self.rfile.read(length)
        if self.path != "/users":
            self.send_error(404)
            return
        upload = json.loads(sent or b"{}")
        Handler.uploads.append(upload)
        self.reply_json(201, {"_id": "standin2", "publicId": "pub2", "name": upload.get("name", ""),
                              "score": upload.get("score", 0), "order": 1})


def serve():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=WEB))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# --- Chromium through the DevTools protocol --------------------------------------------------
class Page:
    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.replies = {}
        self.trace = []       # (console timestamp in ms, event) in arrival order
        self.problems = []    # uncaught exceptions and console errors that are not the game's
        self.context = None   # the page's current script context: a page left behind may still speak
        self.network = []     # (method, params) of the Network events, once Network is enabled
        self.reader = asyncio.get_event_loop().create_task(self.read())

    async def read(self):
        async for text in self.ws:
            msg = json.loads(text)
            if "id" in msg:
                future = self.replies.pop(msg["id"], None)
                if future and not future.done():
                    future.set_result(msg)
                continue
            method, params = msg.get("method"), msg.get("params", {})
            if method == "Runtime.executionContextCreated":
                context = params.get("context", {})
                if context.get("auxData", {}).get("isDefault"):
                    self.context = context.get("id")
            elif method == "Runtime.consoleAPICalled" and params.get("executionContextId") != self.context:
                continue
            elif method == "Runtime.consoleAPICalled":
                line = " ".join(str(a.get("value", "")) for a in params.get("args", []))
                if line.startswith("{") and '"ev"' in line:
                    try:
                        self.trace.append((params.get("timestamp", 0), json.loads(line)))
                    except ValueError:
                        self.problems.append("a trace line that is not JSON: " + line[:200])
            elif method.startswith("Network."):
                self.network.append((method, params))
            elif method == "Runtime.exceptionThrown":
                details = params.get("exceptionDetails", {})
                self.problems.append("exception: " + str(details.get("exception", {}).get("description", details)))

    async def send(self, method, params=None):
        self.next_id += 1
        future = asyncio.get_event_loop().create_future()
        self.replies[self.next_id] = future
        await self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        reply = await asyncio.wait_for(future, 60)
        if "error" in reply:
            raise Failure(f"{method}: {reply['error']}")
        return reply.get("result", {})

    async def evaluate(self, expression):
        result = await self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                      "awaitPromise": True})
        return result.get("result", {}).get("value")

    async def until(self, what, expression, seconds=20):
        """Waits until the page's `expression` is true."""
        deadline = time.monotonic() + seconds
        while not await self.evaluate(expression):
            check(time.monotonic() < deadline, f"{what}: not within {seconds} s")
            await asyncio.sleep(0.1)

    async def settled(self):
        await self.until("the settings reached IndexedDB", "Module.quadfitStorage.settled()")

    async def fresh(self, base):
        """Nothing of the origin's stored: settings, caches, service worker."""
        await self.open("about:blank")
        await self.send("Storage.clearDataForOrigin", {"origin": base, "storageTypes": "all"})

    def events(self, name, since=0):
        return [e for _, e in self.trace[since:] if e.get("ev") == name]

    async def wait_for(self, what, predicate, seconds):
        """The first trace event (after the marker `since` in predicate) that matches, within seconds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = predicate()
            if found:
                return found
            if self.problems:
                raise Failure("the page failed while waiting for " + what + ": " + "; ".join(self.problems))
            await asyncio.sleep(0.05)
        raise Failure(f"no {what} within {seconds} s; the last events:\n  " +
                      "\n  ".join(json.dumps(e)[:300] for _, e in self.trace[-15:]))

    async def wait_event(self, name, since, seconds, match=lambda e: True):
        def found():
            for i in range(since, len(self.trace)):
                e = self.trace[i][1]
                if e.get("ev") == name and match(e):
                    return i, e
            return None
        return await self.wait_for(name, found, seconds)

    async def open(self, url):
        self.trace.clear()
        self.problems.clear()
        await self.send("Page.navigate", {"url": url})

    async def touch(self, x, y):
        point = [{"x": x, "y": y, "id": 1, "radiusX": 4, "radiusY": 4, "force": 1}]
        await self.send("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": point})
        await asyncio.sleep(0.05)
        await self.send("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

    async def touch_widget(self, state, name):
        rect = state.get("rects", {}).get(name)
        check(rect, f"{name} is not on the screen: {sorted(state.get('rects', {}))}")
        ratio = await self.evaluate("window.devicePixelRatio")
        # Screen rectangles are in the canvas's pixels; touches are in the page's.
        await self.touch((rect[0] + rect[2] / 2) / ratio, (rect[1] + rect[3] / 2) / ratio)


def png_is_drawn(path):
    """Whether the PNG holds a picture, not one flat colour (a canvas that drew nothing)."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    pixels = zlib.decompress(idat)
    return len(set(pixels[i:i + 3] for i in range(1, len(pixels) - 3, 997))) > 20


def png_pixels(data):
    """The pixels of an 8-bit RGB or RGBA PNG (as Chromium captures them): width, height, rows of (r, g, b)."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    check(header[8] == 8 and header[9] in (2, 6) and header[12] == 0, "the screenshot is no 8-bit RGB(A) PNG")
    size = 3 if header[9] == 2 else 4
    raw, stride, rows, before = zlib.decompress(idat), width * size, [], bytearray(width * size)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - size] if i >= size else 0
            b, c = before[i], before[i - size] if i >= size else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * size:x * size + 3]) for x in range(width)])
        before = line
    return width, height, rows


async def run(base, port, server):
    version = json.loads(await asyncio.to_thread(lambda: __import__("urllib.request").request.urlopen(
        f"http://127.0.0.1:{port}/json/list").read()))
    target = next(t for t in version if t.get("type") == "page")
    async with websockets.connect(target["webSocketDebuggerUrl"], max_size=64 << 20) as ws:
        page = Page(ws)
        for domain in ("Runtime", "Page"):
            await page.send(domain + ".enable")
        figures = {}

        # 1. An autoplay run: passes, sound, a hidden tab pausing the run.
        await page.send("Emulation.setDeviceMetricsOverride",
                        {"width": 540, "height": 960, "deviceScaleFactor": 1, "mobile": False})
        await page.open(f"{base}/index.html?seed=3&autoplay=1&trace=console")
        await page.wait_event("scene", 0, 60, lambda e: e.get("name") == "Game")
        first_frame = await page.evaluate("Module.quadfitFirstFrameMs")
        check(isinstance(first_frame, (int, float)), "the page never drew a frame")
        figures["first frame (ms after navigation)"] = round(first_frame)
        start, first = await page.wait_event("pass", 0, 60)
        end, fifth = await page.wait_event("pass", start, 90, lambda e: e["num"] >= 6)
        seconds = (page.trace[end][0] - page.trace[start][0]) / 1000
        figures["frames per second (autoplay run)"] = round((fifth["frame"] - first["frame"]) / seconds, 1)
        check(fifth["score"] >= 6, f"autoplay passed 6 walls but scored {fifth['score']}")
        filled = await page.evaluate("document.getElementById('fill').style.width")
        check(filled == "100%", f"the loading bar ended at {filled!r}")
        check(page.events("sound"), "no sound started")
        check(not page.events("wrong_wall"), "the autoplay bot hit a wrong wall")
        marker = len(page.trace)
        await page.evaluate("""(() => {
            Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});
            Object.defineProperty(document, 'hidden', {configurable: true, get: () => true});
            document.dispatchEvent(new Event('visibilitychange'));
            setTimeout(() => {
              delete document.visibilityState; delete document.hidden;
              document.dispatchEvent(new Event('visibilitychange'));
            }, 300);
        })()""")
        await page.wait_event("pause", marker, 20)
        passes = len(page.events("pass"))
        await asyncio.sleep(1.5)
        check(len(page.events("pass")) == passes, "the run went on after the tab was hidden")

        # 2. A phone: touch PLAY, which fills the screen; steer by touch through one wall and into
        # a wrong one.
        await page.fresh(base)
        await page.send("Emulation.setDeviceMetricsOverride",
                        {"width": 540, "height": 960, "deviceScaleFactor": 1, "mobile": True})
        await page.send("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        await page.open(f"{base}/index.html?seed=5&trace=console&script=/test/touch.txt")
        _, menu = await page.wait_event("state", 0, 60)
        audio = "Object.values(AL.contexts).map(c => c.audioCtx.state).join()"
        before = await page.evaluate(audio)
        check(before == "suspended", f"before any gesture the sound is {before!r}, not suspended")
        await page.touch_widget(menu, "MainMenue")
        at, _ = await page.wait_event("run_start", 0, 20)
        await page.until("the first PLAY went full screen", "!!document.fullscreenElement")
        deadline = time.monotonic() + 10  # resume() settles asynchronously
        while (after := await page.evaluate(audio)) != "running":
            check(time.monotonic() < deadline, f"after the first touch the sound is {after!r}, not running")
            await asyncio.sleep(0.1)
        _, playing = await page.wait_event("state", at, 20)
        _, group1 = await page.wait_event("group", 0, 20, lambda e: e["num"] == 1)
        _, group2 = await page.wait_event("group", 0, 20, lambda e: e["num"] == 2)
        await page.touch_widget(playing, SLOT_BUTTONS[group1["true_slot"]])
        at, passed = await page.wait_event("pass", 0, 30)
        check(passed["num"] == 1 and passed["score"] == 1, f"the touch-steered run passed {passed}")
        check(page.events("steer"), "touching a quadrant button did not steer")
        await page.touch_widget(playing, SLOT_BUTTONS[(group2["true_slot"] + 1) % 4])
        # Into group 2's wrong wall, or a later one's should the touch come late on a slow machine
        # (the avatar stays where it was steered).
        _, hit = await page.wait_event("wrong_wall", at, 30)
        _, ended = await page.wait_event("run_end", at, 60)
        passes = len(page.events("pass"))
        check(ended["score"] == passes == hit["num"] - 1 and ended["best"] == ended["score"],
              f"the run passed {passes} walls, hit wall {hit['num']} and ended with {ended}")
        await page.settled()
        check(await page.evaluate("Module.quadfitStorage.failures()") == 0, "a write to IndexedDB failed")

        # 3. A reload finds the best score; the menu shows it.
        await page.open(f"{base}/index.html?trace=console&script=/test/check.txt")
        _, state = await page.wait_event("state", 0, 60)
        check(state.get("best") == ended["best"], f"after the reload the best score is {state.get('best')}")
        best_text = state.get("ui", {}).get("BestScoreText", "")
        check(str(ended["best"]) in best_text, f"the menu shows '{best_text}' for the best score")
        shot = await page.send("Page.captureScreenshot", {"format": "png"})
        os.makedirs(os.path.dirname(SHOT), exist_ok=True)
        with open(SHOT, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        check(png_is_drawn(SHOT), "the screenshot of the menu is one flat colour")
        # The leaderboard through the browser's fetch, from the stand-in on the page's origin.
        await page.touch_widget(state, "LeaderboardButton")
        at, exchange = await page.wait_event("http", 0, 30)
        check(exchange["method"] == "GET" and exchange["status"] == 200 and exchange["url"].startswith(base + "/users"),
              f"the leaderboard's request was {exchange}")
        _, board = await page.wait_event("state", at, 30)
        rows = board.get("ui", {})
        check(rows.get("Row0Name") == "Standin" and rows.get("Row0Score") == "7",
              f"the leaderboard shows {[(k, v) for k, v in rows.items() if k.startswith('Row0')]}")

        # 4. A name typed on the on-screen keyboard: tapping the field focuses the page's own,
        # whose typing (a Backspace too) reaches the game's.
        await page.open(f"{base}/index.html?trace=console&script=/test/name.txt")
        _, menu = await page.wait_event("state", 0, 60)
        await page.touch_widget(menu, "SettingsMenue")
        at, _ = await page.wait_event("click", 0, 20, lambda e: e["name"] == "SettingsMenue")
        _, settings = await page.wait_event("state", at, 20)
        await page.touch_widget(settings, "SettingsName")
        deadline = time.monotonic() + 10
        while await page.evaluate("document.activeElement && document.activeElement.tagName") != "INPUT":
            check(time.monotonic() < deadline, "tapping the name field brought up no keyboard (no field has the focus)")
            await asyncio.sleep(0.1)
        await page.send("Input.insertText", {"text": "Annx"})
        await page.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "Backspace", "code": "Backspace",
                                                   "windowsVirtualKeyCode": 8})
        await page.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "Backspace", "code": "Backspace",
                                                   "windowsVirtualKeyCode": 8})
        await asyncio.sleep(0.5)
        await page.touch_widget(settings, "SettingsSave")
        _, named = await page.wait_event("pref", 0, 20, lambda e: e["key"] == "PlayerName")
        check(named["value"] == "Ann", f"the name typed on the on-screen keyboard was saved as {named['value']!r}")
        # A burst of changes to the page's field in one frame, as a phone's keyboard sends them
        # (autocorrect takes letters back and types others): each change is the field's value
        # after it, "" a Backspace, and a value without the space a Backspace and what came in its
        # place. Twelve Backspaces first take the name before away.
        clear = [""] * 12
        for changes, name in ((clear + [" abc", "", " d"], "abd"),
                              (clear + [" abcd", "", "", "", "", " xy"], "xy"),
                              (clear + [" ab", "x"], "ax")):
            marker = len(page.trace)
            await page.touch_widget(settings, "SettingsName")
            await page.until("the name field took the focus again", "document.activeElement.tagName === 'INPUT'", 10)
            await page.evaluate("(() => { const f = document.activeElement; for (const v of %s) { f.value = v; "
                                "f.dispatchEvent(new InputEvent('input', {inputType: 'insertText'})); } })()"
                                % json.dumps(changes))
            await asyncio.sleep(0.8)  # one Backspace a frame
            await page.touch_widget(settings, "SettingsSave")
            _, named = await page.wait_event("pref", marker, 20, lambda e: e["key"] == "PlayerName")
            check(named["value"] == name, f"the burst {changes[12:]} gave the name {named['value']!r}, not {name!r}")

        # 5. A service that does not answer is a transport failure (no status), not a reply.
        await page.open(f"{base}/index.html?trace=console&script=/test/check.txt&leaderboard-url=http://127.0.0.1:9")
        _, state = await page.wait_event("state", 0, 60)
        await page.touch_widget(state, "LeaderboardButton")
        _, failed = await page.wait_event("http", 0, 40, lambda e: e["method"] == "GET")
        check(failed["status"] is None and failed["url"].startswith("http://127.0.0.1:9/users") and failed["method"] == "GET",
              f"the request to a closed port ended as {failed}")

        # 6. A slow board: closed, and opened and closed again, before its page comes. The late
        # replies reach a transfer nobody waits for; the game goes on.
        Handler.board_delay = 3
        await page.open(f"{base}/index.html?trace=console&script=/test/slow.txt")
        _, state = await page.wait_event("state", 0, 60)
        for name in ("LeaderboardButton", "LeaderboardClose", "LeaderboardButton", "LeaderboardClose"):
            marker = len(page.trace)
            await page.touch_widget(state, name)
            await page.wait_event("click", marker, 20, lambda e, name=name: e["name"] == name)
            _, state = await page.wait_event("state", marker, 20)
        await asyncio.sleep(4)  # the late replies come
        _, after = await page.wait_event("state", marker, 30)
        Handler.board_delay = 0
        check(after.get("scene") == "Game", f"after the slow board the game is in {after.get('scene')}")
        check(not page.problems, "after the slow board: " + "; ".join(page.problems))

        # 7. The canvas at the device's pixel ratio, in portrait and after a rotation.
        for width, height in ((360, 640), (640, 360)):
            await page.send("Emulation.setDeviceMetricsOverride",
                            {"width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})
            deadline = time.monotonic() + 10
            while True:
                size = await page.evaluate("[Module.canvas.width, Module.canvas.height]")
                if size == [width * 2, height * 2]:
                    break
                check(time.monotonic() < deadline, f"the canvas is {size} on a {width}x{height} page at ratio 2")
                await asyncio.sleep(0.1)
        check(not page.problems, "; ".join(page.problems))
        await page.send("Emulation.setDeviceMetricsOverride",
                        {"width": 540, "height": 960, "deviceScaleFactor": 1, "mobile": True})

        figures.update(await screens(page, base))
        await storage_faults(page, base)
        await two_tabs(page, base, port)
        figures.update(await daily_and_watching(page))
        await offline(page, base, server)
        check(not page.problems, "; ".join(page.problems))
        page.reader.cancel()
        return figures


async def screens(page, base):
    # 11. Each device's screens, with its insets: every control a finger's size or more and inside
    # the safe area. The insets reach the page as env(safe-area-inset-*), as a phone gives them,
    # where Chromium can emulate them; else through the properties the page reads them by.
    figures = {}
    for (width, height, ratio), insets in DEVICES:
        size = f"{width}x{height}@{ratio}"
        await page.send("Emulation.setDeviceMetricsOverride",
                        {"width": width, "height": height, "deviceScaleFactor": ratio, "mobile": True})
        emulated = True
        top, right, bottom, left = insets
        try:
            await page.send("Emulation.setSafeAreaInsetsOverride",
                            {"insets": {"top": top, "right": right, "bottom": bottom, "left": left}})
        except Failure:
            emulated = False
        await page.fresh(base)  # no name stored, so the run ends in the name pop-up
        await page.open(f"{base}/index.html?seed=5&trace=console&script=/test/screens.txt")
        await page.wait_event("scene", 0, 60, lambda e: e.get("name") == "Game")
        if not emulated:
            await page.evaluate("(() => { const s = document.documentElement.style; " + " ".join(
                f"s.setProperty('--safe-{side}', '{value}px');" for side, value in
                zip(("top", "right", "bottom", "left"), insets)) + " Module.quadfitTellScreen(); })()")
        smallest = None
        at = 0
        for screen in SCREENS:
            at, _ = await page.wait_event("state", at, 120)
            at += 1
            found = await page.evaluate("Module.quadfitControls()")
            safe = found["safe"]
            want = [left * ratio, top * ratio, (width - left - right) * ratio, (height - top - bottom) * ratio]
            check(all(abs(a - b) <= 1 for a, b in zip(safe, want)), f"{size}: the safe area is {safe}, not {want}")
            check(found["controls"], f"{size}, {screen}: no controls on screen")
            for control in found["controls"]:
                x, y, w, h = control["rect"]
                name = f"{size}, {screen}: {control['name']}"
                check(min(w, h) / ratio >= FINGER - 0.01, f"{name} is {w / ratio:.1f} x {h / ratio:.1f} CSS pixels")
                check(x >= safe[0] - 0.5 and y >= safe[1] - 0.5 and x + w <= safe[0] + safe[2] + 0.5 and
                      y + h <= safe[1] + safe[3] + 0.5, f"{name} at {control['rect']} leaves the safe area {safe}")
                if smallest is None or min(w, h) / ratio < smallest[0]:
                    smallest = (min(w, h) / ratio, f"{control['name']} ({screen})")
            shot = await page.send("Page.captureScreenshot", {"format": "png"})
            path = os.path.join(os.path.dirname(SHOT), f"{size}-{screen}.png")
            with open(path, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
        figures[f"smallest control at {size} (CSS px)"] = f"{smallest[0]:.1f}, {smallest[1]}"
        if emulated:
            await page.send("Emulation.setSafeAreaInsetsOverride", {"insets": {}})
        check(not page.problems, f"{size}: " + "; ".join(page.problems))
    await page.send("Emulation.setDeviceMetricsOverride",
                    {"width": 540, "height": 960, "deviceScaleFactor": 1, "mobile": True})
    return figures


async def storage_faults(page, base):
    # 8. No IndexedDB at all, or one that cannot be opened (private modes, blocked storage): the
    # game starts on a store for the visit, its writes say they are not saved, the menu says so.
    for what, source in (("no IndexedDB", "Object.defineProperty(window, 'indexedDB', {value: undefined});"),
                         ("an IndexedDB that cannot open",
                          "IDBFactory.prototype.open = function() { throw new DOMException('blocked', 'SecurityError'); };")):
        await page.fresh(base)
        added = await page.send("Page.addScriptToEvaluateOnNewDocument", {"source": source})
        await page.open(f"{base}/index.html?trace=console&script=/test/best41.txt")
        _, menu = await page.wait_event("state", 0, 60)
        await page.send("Page.removeScriptToEvaluateOnNewDocument", {"identifier": added["identifier"]})
        check(menu["ui"].get("StoreNotice") == NOTICES["thisRunText"], f"with {what} the menu says {menu['ui'].get('StoreNotice')!r}")
        check(menu.get("best") == 41, f"with {what} the visit's store lost its best score: {menu.get('best')}")
        prefs = page.events("pref")
        check(prefs and all(e.get("saved") is False for e in prefs), f"with {what} writes said they were saved: {prefs}")

    # Writes that fail (a full disk), then the site's data cleared with the tab open: the menu
    # says so while they fail, each is tried again until it lands, and a reload finds it all.
    await page.fresh(base)
    added = await page.send("Page.addScriptToEvaluateOnNewDocument", {"source": """(() => {
        const transaction = IDBDatabase.prototype.transaction;
        IDBDatabase.prototype.transaction = function(names, mode) {
          if (window.quadfitTestFull && mode === 'readwrite') throw new DOMException('the disk is full', 'QuotaExceededError');
          return transaction.apply(this, arguments);
        };
    })()"""})
    await page.open(f"{base}/index.html?trace=console&script=/test/best41.txt")
    _, menu = await page.wait_event("state", 0, 60)
    check("StoreNotice" not in menu["ui"], f"with storage that works the menu says {menu['ui'].get('StoreNotice')!r}")
    await page.settled()
    await page.evaluate("window.quadfitTestFull = true")
    states = []
    for name in ("SettingsMenue", "MusicButton"):  # the music toggle writes
        marker = len(page.trace)
        await page.touch_widget(menu, name)
        _, state = await page.wait_event("state", marker, 20)
        states.append(state)
        menu = state if name == "SettingsMenue" else menu
    check(states[-1]["ui"].get("StoreNotice") == NOTICES["failingText"],
          f"while writes fail the menu says {states[-1]['ui'].get('StoreNotice')!r}")
    await page.evaluate("window.quadfitTestFull = false")
    await page.until("a failed write was tried again", "Module.quadfitStorage.keeping === 0 && Module.quadfitStorage.settled()")
    await page.send("Storage.clearDataForOrigin", {"origin": base, "storageTypes": "indexeddb"})
    await asyncio.sleep(0.5)
    marker = len(page.trace)
    await page.touch_widget(menu, "PlayerSelectorMenue")
    _, state = await page.wait_event("state", marker, 20)
    check("StoreNotice" not in state["ui"], f"once writes land again the menu says {state['ui'].get('StoreNotice')!r}")
    marker = len(page.trace)
    await page.touch_widget(menu, "SettingsMenue")
    await page.wait_event("state", marker, 20)
    await page.touch_widget(menu, "MusicButton")  # music off again: a write after the clearing
    await page.wait_event("pref", marker, 20, lambda e: e["key"] == "musicAllowed")
    await page.settled()
    await page.send("Page.removeScriptToEvaluateOnNewDocument", {"identifier": added["identifier"]})
    await page.open(f"{base}/index.html?trace=console&script=/test/clicks.txt")
    _, menu = await page.wait_event("state", 0, 60)
    opens = [e["value"] for e in page.events("pref") if e["key"] == "OpenTimes"]
    check(menu.get("best") == 41 and opens == [2],
          f"after failed writes and cleared data a reload found best {menu.get('best')}, opens {opens}")


async def two_tabs(page, base, port):
    # 9. Two tabs: the second reads the first one's settings, plays on a copy of them for its visit
    # and says so; what it writes never undoes the first one's.
    await page.fresh(base)
    await page.open(f"{base}/index.html?trace=console&script=/test/best23.txt")
    await page.wait_event("state", 0, 60)
    await page.settled()
    created = await page.send("Target.createTarget", {"url": "about:blank"})
    try:
        listed = json.loads(await asyncio.to_thread(lambda: __import__("urllib.request").request.urlopen(
            f"http://127.0.0.1:{port}/json/list").read()))
        target = next(t for t in listed if t.get("id") == created["targetId"])
        async with websockets.connect(target["webSocketDebuggerUrl"], max_size=64 << 20) as ws:
            second = Page(ws)
            for domain in ("Runtime", "Page"):
                await second.send(domain + ".enable")
            await second.open(f"{base}/index.html?trace=console&script=/test/best5.txt")
            _, menu = await second.wait_event("state", 0, 60)
            opens = [e["value"] for e in second.events("pref") if e["key"] == "OpenTimes"]
            check(menu["ui"].get("StoreNotice") == NOTICES["otherTabText"],
                  f"the second tab's menu says {menu['ui'].get('StoreNotice')!r}")
            check(menu.get("best") == 5 and opens == [2], f"the second tab read best {menu.get('best')}, opens {opens}")
            await asyncio.sleep(1)
            check(not second.problems, "the second tab: " + "; ".join(second.problems))
            second.reader.cancel()
    finally:
        await page.send("Target.closeTarget", {"targetId": created["targetId"]})
    await page.open(f"{base}/index.html?trace=console&script=/test/clicks.txt")
    _, menu = await page.wait_event("state", 0, 60)
    check(menu.get("best") == 23 and "StoreNotice" not in menu["ui"],
          f"after the second tab the first one's best is {menu.get('best')}, its menu says {menu['ui'].get('StoreNotice')!r}")


async def daily_and_watching(page):
    # 12. The daily course and watching a run, served by the project's own leaderboard service
    # (--web-root), on an origin of its own. The date comes from the query; it is today's, so that
    # the service, on its own clock, keeps that day's board.
    check(os.access(SERVICE, os.X_OK), f"no leaderboard service at {SERVICE} (build it, or set QUADFIT_LEADERBOARD)")
    folder = tempfile.mkdtemp(prefix="quadfit-service-")
    log = open(os.path.join(folder, "service.log"), "w+")
    service = subprocess.Popen([SERVICE, "--listen", "127.0.0.1:0", "--db", os.path.join(folder, "board.sqlite3"),
                                "--web-root", WEB], stdout=subprocess.DEVNULL, stderr=log)
    try:
        deadline = time.monotonic() + 20
        while not (found := re.search(r"listening on 127\.0\.0\.1:(\d+)", open(log.name).read())):
            check(time.monotonic() < deadline and service.poll() is None, "the leaderboard service did not start")
            await asyncio.sleep(0.05)
        return await play_daily_and_watch(page, f"http://127.0.0.1:{found.group(1)}")
    finally:
        service.terminate()
        service.wait(10)
        log.close()
        shutil.rmtree(folder, ignore_errors=True)


async def play_daily_and_watch(page, base):
    started = time.monotonic()
    day = time.strftime("%Y-%m-%d", time.gmtime())
    seed = 14695981039346656037  # the course's seed: FNV-1a 64 of the day's name
    for byte in day.encode():
        seed = ((seed ^ byte) * 1099511628211) % (1 << 64)

    def visit(number, script):
        return page.open(f"{base}/index.html?seed={number}&date={day}T10:00:00&trace=console&script=" +
                         urllib.parse.quote("data:text/plain," + script))

    def first_groups(since):
        return [(e["num"], e["true_slot"], e["shapes"]) for _, e in page.trace[since:] if e["ev"] == "group"][:3]

    # The day's course from DAILY; the bot takes the first wall and then lets go, so the run ends
    # with a best score, which keeps the run.
    await visit(7, "wait 7\nclick DailyButton\nuntil run_start 20\nuntil group 10\nautoplay on\nuntil pass 30\n"
                   "autoplay off\nuntil revive_offer 120\nwait 0.5\nclick Skip\nuntil run_end 30\nwait 600\n")
    at, begun = await page.wait_event("run_start", 0, 60)
    check(begun.get("daily") == day and begun.get("course_seed") == seed, f"DAILY on {day} started {begun}")
    _, ended = await page.wait_event("run_end", at, 120)
    course = first_groups(at)
    check(len(course) == 3 and ended["score"] >= 1 and ended["best"] == ended["score"],
          f"the daily run met {course} and ended with {ended}")
    await page.settled()

    # Another visit that day, on another seed, from a best score of its own: today's board, the
    # kept run watched to its end at 4x (resumed by a touch on its control) and then left, and the
    # day's course again.
    await visit(8, "setting BestScore 9\nwait 7\nclick DailyBoardButton\nuntil http 20\nwait 1\ndump\n"
                   "click LeaderboardClose\nwait 1\nclick LeaderboardButton\nuntil http 20\nwait 1\ndump\n"
                   "click WatchBest\nuntil replay 10\nclick ReplaySpeed\nclick ReplaySpeed\nuntil run_start 30\n"
                   "click ReplayPause\nwait 0.5\ndump\nuntil replay_end 60\nwait 1\nclick LeaderboardButton\n"
                   "until http 20\nwait 1\nclick WatchBest\nuntil replay 10\nwait 0.5\nclick ReplayLeave\n"
                   "until replay_end 10\nwait 1\ndump\nclick DailyButton\nuntil run_start 20\nwait 600\n")
    at, answer = await page.wait_event("http", 0, 60)
    check(answer["method"] == "GET" and answer["url"] == f"{base}/daily?day={day}" and answer["status"] == 200,
          f"today's board asked {answer}")
    at, board = await page.wait_event("state", at, 20)
    check(board["ui"].get("LeaderboardTitle") == "TODAY'S COURSE", f"today's board is titled {board['ui'].get('LeaderboardTitle')!r}")
    at, board = await page.wait_event("state", at + 1, 20)
    check("WatchBest" in board["rects"], "after the reload the board offers no kept run to watch")
    at, replay = await page.wait_event("replay", at, 20)
    check(replay["seed"] == 7, f"WATCH BEST played {replay}, not the run of seed 7")
    at, replayed = await page.wait_event("run_start", at, 60)
    check(replayed.get("course_seed") == seed, f"the replay started {replayed}")
    await page.wait_event("state", at, 20)  # paused
    # The mark and the three controls, dark boxes with their labels, in a row at the screen's foot.
    width, height = await page.evaluate("[innerWidth, innerHeight]")
    top = int(height * 0.92)
    shot = await page.send("Page.captureScreenshot", {"format": "png", "clip": {
        "x": 0, "y": top, "width": width, "height": height - top, "scale": 1}})
    _, _, rows = png_pixels(base64.b64decode(shot["data"]))
    side, gap, mark = height * 0.065, height * 0.01, height * 0.09
    boxes = {"ReplayPause": width / 2 - mark - gap - side, "REPLAY": width / 2 - mark + gap,
             "ReplaySpeed": width / 2 + mark + gap, "ReplayLeave": width / 2 + mark + 2 * gap + side}
    for name, left in boxes.items():
        span = [rows[y - top][x] for y in range(int(height * 0.94), int(height * 0.97))
                for x in range(int(left + 4), int(left + side - 4))]
        dark = sum(max(p) < 80 for p in span)
        lit = sum((p[0] > 200 and p[1] < 140) if name == "REPLAY" else min(p) > 200 for p in span)
        check(dark > len(span) / 3 and lit > 20, f"the replay's {name} is not drawn at the foot ({dark} dark, {lit} lit)")
    pause = boxes["ReplayPause"] + side / 2
    marker = len(page.trace)
    await page.touch(pause, height * 0.955)
    await page.wait_event("click", marker, 10, lambda e: e["name"] == "ReplayPause")
    at, finished = await page.wait_event("replay_end", marker, 60)
    check(finished["reason"] == "finished" and [e["score"] for _, e in page.trace[marker:at] if e["ev"] == "run_end"] ==
          [ended["score"]], f"the replay ended {finished} after {page.events('run_end', marker)}")
    at, left = await page.wait_event("replay_end", at + 1, 60)
    check(left["reason"] == "left", f"the second replay ended {left}")
    _, back = await page.wait_event("state", at, 20)
    check(back["scene"] == "Game" and back["best"] == 9, f"back from the replays the session is {back['scene']}, best {back['best']}")
    at, again = await page.wait_event("run_start", at, 20)
    await page.wait_event("group", at, 20, lambda e: e["num"] == 3)
    check(again.get("course_seed") == seed and first_groups(at) == course,
          f"the second visit's daily run started {again} and met {first_groups(at)}, not {course}")
    kept = "FS.readFile('/persistent/quadfit/best-run.txt', {encoding: 'utf8'}).split('\\n')[0]"
    claim = await page.evaluate(kept)
    await page.settled()

    # A reload: the replays left the player's store as it was.
    await visit(9, "wait 7\ndump\nwait 600\n")
    _, menu = await page.wait_event("state", 0, 60)
    check(menu["best"] == 9, f"after watching, a reload finds best {menu['best']}")
    check(claim.startswith(f"#! run score={ended['score']} ") and await page.evaluate(kept) == claim,
          f"the kept run is now {await page.evaluate(kept)!r}, not {claim!r}")
    check(not page.problems, "; ".join(page.problems))
    return {"daily course and watching (s)": round(time.monotonic() - started, 1)}


async def offline(page, base, server):
    # 10. What a phone needs to keep the game, and a return visit with the network off: every file
    # comes from the service worker, none from the network, and the game plays; the board says it
    # is offline.
    await page.fresh(base)
    await page.open(f"{base}/index.html?trace=console")
    await page.wait_event("scene", 0, 60, lambda e: e.get("name") == "Game")
    manifest = await page.send("Page.getAppManifest")
    check(not manifest.get("errors"), f"the manifest: {manifest.get('errors')}")
    data = json.loads(manifest.get("data") or "{}")
    sizes = {icon.get("sizes") for icon in data.get("icons", [])}
    check(data.get("name") == "Quadfit" and data.get("display") in ("fullscreen", "standalone") and
          data.get("orientation") == "any" and data.get("theme_color") and {"192x192", "512x512"} <= sizes,
          f"the manifest is {data}")
    for name in [icon["src"] for icon in data["icons"]] + ["favicon.ico", "apple-touch-icon.png"]:
        status = await page.evaluate(f"fetch({json.dumps(name)}).then(r => r.status + ' ' + r.headers.get('Content-Type'))")
        check(status.startswith("200 image/"), f"{name}: {status}")
    await page.until("the offline copy is in place", "navigator.serviceWorker.controller !== null && "
                     "caches.keys().then(k => k.some(n => n.startsWith('quadfit-')))", 60)
    # A newer build: its worker fills a cache of its own and takes over, and the older cache goes.
    Handler.next_build = True
    await page.open(f"{base}/index.html?trace=console")
    await page.wait_event("scene", 0, 60, lambda e: e.get("name") == "Game")
    await page.until("the newer build's copy replaced the older one",
                     "caches.keys().then(k => k.filter(n => n.startsWith('quadfit-')).join() === "
                     "k.filter(n => n.startsWith('quadfit-next-')).join() && k.length === 1)", 60)
    server.shutdown()
    server.server_close()
    await page.send("Network.enable")
    await page.send("Network.emulateNetworkConditions",
                    {"offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
    script = "wait 7\ndump\nuntil click 60\nwait 2\ndump\nwait 600\n"
    page.network.clear()
    await page.open(f"{base}/index.html?trace=console&script=" + urllib.parse.quote("data:text/plain," + script))
    _, menu = await page.wait_event("state", 0, 60)
    answered = {p["requestId"]: p["response"] for m, p in page.network if m == "Network.responseReceived"}
    files = {r["url"].split("?")[0].rsplit("/", 1)[-1]: r for r in answered.values() if r["url"].startswith(base)}
    check({"index.html", "index.js", "index.wasm", "index.data"} <= set(files) and
          all(r.get("fromServiceWorker") for r in files.values()),
          "with the network off the page got " + ", ".join(f"{n} (worker: {r.get('fromServiceWorker')})"
                                                           for n, r in files.items()))
    downloaded = sum(p.get("encodedDataLength", 0) for m, p in page.network
                     if m == "Network.loadingFinished" and p["requestId"] in answered and
                     answered[p["requestId"]]["url"].startswith("http") and
                     not answered[p["requestId"]].get("fromServiceWorker"))
    check(downloaded == 0, f"with the network off {downloaded} bytes came over it")
    marker = len(page.trace)
    await page.touch_widget(menu, "LeaderboardButton")
    _, board = await page.wait_event("state", marker, 30)
    check(board["ui"].get("BoardOffline"), f"offline the board shows {board['ui']}")
    await page.send("Network.emulateNetworkConditions",
                    {"offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})


def main():
    check(os.path.isfile(os.path.join(WEB, "index.html")), f"no build in {WEB} (run scripts/web)")
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    check(chromium, "chromium is not installed (scripts/web installs it)")
    server = serve()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    profile = tempfile.mkdtemp(prefix="quadfit-chromium-")
    browser = subprocess.Popen(
        [chromium, "--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
         "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
         f"--user-data-dir={profile}", "--no-first-run", "--window-size=540,960", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            check(time.monotonic() < deadline and browser.poll() is None, "Chromium did not start")
            time.sleep(0.05)
        port = int(open(port_file).read().split()[0])
        figures = asyncio.run(run(base, port, server))
    except Failure as failure:
        print(f"browser test: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    for name, value in figures.items():
        print(f"browser test: {name}: {value}")
    print(f"browser test: passed; the menu after the reload is in {SHOT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
