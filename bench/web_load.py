#!/usr/bin/python3
"""What loading the browser build costs a phone on a slow network: bytes on the wire and the time
to the menu, first visit and return visit, served by the project's own service.

Starts build/bin/quadfit-leaderboard with --web-root on the build, puts a proxy in front of it that
counts the bytes each way (what the wire carries, compressed, headers and all, the service
worker's own downloads too), and loads the page in headless Chromium on DevTools' fast-3G profile
(562.5 ms latency, 180,000 bytes a second down, 84,375 up). The time to the menu runs from the
navigation's start to the game scene's first frame (the logo and the loading scene take about
5 s of it whatever the network); the time to the first frame is the logo's. The return visit is a
new navigation in the same profile once the offline copy is in place.

  bench/web_load.py [BUILD_WEB_DIR] [SERVICE_BINARY]
"""
import asyncio
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import websockets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WEB = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "web"))
SERVICE = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "bin", "quadfit-leaderboard"))
FAST_3G = {"offline": False, "latency": 562.5, "downloadThroughput": 180000, "uploadThroughput": 84375}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Counter:
    """A TCP proxy that counts what passes: `down` from the service, `up` to it."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.down = self.up = 0
        self.last = time.monotonic()

    async def pipe(self, reader, writer, downstream):
        try:
            while data := await reader.read(65536):
                if downstream:
                    self.down += len(data)
                else:
                    self.up += len(data)
                self.last = time.monotonic()
                writer.write(data)
                await writer.drain()
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            writer.close()

    async def handle(self, client_reader, client_writer):
        try:
            service_reader, service_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(self.pipe(client_reader, service_writer, False),
                             self.pipe(service_reader, client_writer, True))

    async def quiet(self, seconds):
        """Waits until nothing has passed for `seconds`."""
        while time.monotonic() - self.last < seconds:
            await asyncio.sleep(0.1)


async def cdp(ws, pending, method, params=None):
    cdp.next_id = getattr(cdp, "next_id", 0) + 1
    future = asyncio.get_event_loop().create_future()
    pending[cdp.next_id] = future
    await ws.send(json.dumps({"id": cdp.next_id, "method": method, "params": params or {}}))
    reply = await asyncio.wait_for(future, 120)
    if "error" in reply:
        raise RuntimeError(f"{method}: {reply['error']}")
    return reply.get("result", {})


async def visit(ws, pending, scenes, url):
    """Navigates and returns the seconds from the navigation's start to the game scene."""
    scenes.clear()
    await cdp(ws, pending, "Page.navigate", {"url": url})
    deadline = time.monotonic() + 180
    while "Game" not in scenes:
        if time.monotonic() > deadline:
            raise RuntimeError("the game scene never came")
        await asyncio.sleep(0.05)
    origin, drawn = (await cdp(ws, pending, "Runtime.evaluate", {
        "expression": "[performance.timeOrigin, Module.quadfitFirstFrameMs]", "returnByValue": True}))["result"]["value"]
    return (scenes["Game"] - origin) / 1000, drawn / 1000


async def measure(page_ws_url, counter, base):
    pending, scenes = {}, {}
    async with websockets.connect(page_ws_url, max_size=64 << 20) as ws:
        async def read():
            async for text in ws:
                msg = json.loads(text)
                if "id" in msg:
                    future = pending.pop(msg["id"], None)
                    if future and not future.done():
                        future.set_result(msg)
                elif msg.get("method") == "Runtime.consoleAPICalled":
                    line = " ".join(str(a.get("value", "")) for a in msg["params"].get("args", []))
                    if line.startswith("{") and '"ev":"scene"' in line.replace(" ", ""):
                        scenes.setdefault(json.loads(line)["name"], msg["params"]["timestamp"])
        reader = asyncio.get_event_loop().create_task(read())
        for domain in ("Runtime", "Page", "Network"):
            await cdp(ws, pending, domain + ".enable")
        await cdp(ws, pending, "Network.emulateNetworkConditions", FAST_3G)
        await cdp(ws, pending, "Emulation.setDeviceMetricsOverride",
                  {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
        url = f"{base}/index.html?trace=console"
        figures = {}
        first, first_frame = await visit(ws, pending, scenes, url)
        first_to_menu = counter.down + counter.up
        # The offline copy fills in after the game has started (a build without one: none comes);
        # then nothing more moves.
        deadline = time.monotonic() + 60
        while not (await cdp(ws, pending, "Runtime.evaluate", {
                "expression": "navigator.serviceWorker.controller !== null", "returnByValue": True}))["result"]["value"]:
            if time.monotonic() > deadline:
                print("web_load: no service worker took the page", file=sys.stderr)
                break
            await asyncio.sleep(0.2)
        await counter.quiet(3)
        figures["first visit: time to the first frame (s)"] = round(first_frame, 2)
        figures["first visit: time to the menu (s)"] = round(first, 2)
        figures["first visit: bytes on the wire until the menu (down + up)"] = first_to_menu
        figures["first visit: bytes on the wire with the offline copy (down + up)"] = counter.down + counter.up
        counter.down = counter.up = 0
        second, second_frame = await visit(ws, pending, scenes, url)
        await counter.quiet(3)
        figures["return visit: time to the first frame (s)"] = round(second_frame, 2)
        figures["return visit: time to the menu (s)"] = round(second, 2)
        figures["return visit: bytes on the wire (down + up)"] = counter.down + counter.up
        reader.cancel()
        return figures


def main():
    if not os.path.isfile(os.path.join(WEB, "index.html")) or not os.path.isfile(SERVICE):
        print(f"web_load: needs the web build in {WEB} (scripts/web) and {SERVICE}", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="quadfit-web-load-")
    service_port, proxy_port = free_port(), free_port()
    service = subprocess.Popen([SERVICE, "--listen", f"127.0.0.1:{service_port}", "--db", os.path.join(work, "board.db"),
                                "--web-root", WEB], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    browser = None
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{service_port}/index.html").read()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the service did not start")
                time.sleep(0.1)
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        profile = os.path.join(work, "profile")
        browser = subprocess.Popen(
            [chromium, "--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
             "--remote-debugging-port=0", f"--user-data-dir={profile}", "--no-first-run", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(profile, "DevToolsActivePort")
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            time.sleep(0.05)
        devtools = int(open(port_file).read().split()[0])
        targets = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{devtools}/json/list").read())
        page = next(t for t in targets if t.get("type") == "page")

        async def run():
            counter = Counter(service_port)
            proxy = await asyncio.start_server(counter.handle, "127.0.0.1", proxy_port)
            async with proxy:
                return await measure(page["webSocketDebuggerUrl"], counter, f"http://127.0.0.1:{proxy_port}")
        figures = asyncio.run(run())
    finally:
        if browser:
            browser.terminate()
            browser.wait()
        service.terminate()
        service.wait()
        shutil.rmtree(work, ignore_errors=True)
    for name, value in figures.items():
        print(f"web_load: {name}: {value}")
    print(f"web_load: first visit {figures['first visit: bytes on the wire with the offline copy (down + up)'] / 1e6:.2f} MB, "
          f"menu after {figures['first visit: time to the menu (s)']} s; return visit "
          f"{figures['return visit: bytes on the wire (down + up)']} bytes, menu after {figures['return visit: time to the menu (s)']} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
